#!/usr/bin/env python3
"""Writes the delimited file of the qbtool benchmark: ROWS rows (default
1 000 000) of id;name;city;amount;born;note, separator ';', no header, the
note 0 to 200 characters. The same row count always gives the same file
(fixed seed)."""
import random
import sys

FIRST = ["Anna", "Ben", "Chloe", "David", "Emma", "Farid", "Grace", "Hugo", "Ines", "Jonas", "Kenji", "Lena",
         "Marco", "Nora", "Oskar", "Priya", "Quinn", "Rafael", "Sofia", "Tariq", "Ulrike", "Viktor", "Wen", "Yusuf"]
LAST = ["Smith", "de Vries", "MacDonald", "Mueller", "Garcia", "OBrien", "Nakamura", "Kowalski", "Rossi", "Dubois",
        "van Dijk", "Andersen", "Novak", "Silva", "Papadopoulos", "Lee", "Ahmed", "Schmidt", "Ivanova", "Okafor"]
CITIES = ["Amsterdam", "Berlin", "Cairo", "Dublin", "Edinburgh", "Florence", "Geneva", "Helsinki", "Istanbul",
          "Jakarta", "Kyoto", "Lisbon", "Montreal", "Nairobi", "Oslo", "Porto", "Quito", "Reykjavik", "Seoul",
          "Toronto", "Utrecht", "Valencia", "Warsaw", "Xiamen", "York", "Zurich"]
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et "
         "dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris nisi").split()


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    out = sys.argv[2] if len(sys.argv) > 2 else "-"
    rnd = random.Random(20240229)
    ids = list(range(1, rows + 1))
    rnd.shuffle(ids)  # keys arrive in no particular order, as real data does
    f = sys.stdout if out == "-" else open(out, "w", newline="")
    lines = []
    for i in ids:
        name = rnd.choice(FIRST) + " " + rnd.choice(LAST)
        city = rnd.choice(CITIES)
        amount = "%.2f" % (rnd.randint(-100000, 10000000) / 100.0)
        born = "%04d-%02d-%02d" % (rnd.randint(1935, 2006), rnd.randint(1, 12), rnd.randint(1, 28))
        n = rnd.randint(0, 200)
        note = ""
        while len(note) < n:
            note += rnd.choice(WORDS) + " "
        note = note[:n].rstrip()
        lines.append("%d;%s;%s;%s;%s;%s\n" % (i, name, city, amount, born, note))
        if len(lines) >= 10000:
            f.write("".join(lines))
            lines = []
    f.write("".join(lines))
    if f is not sys.stdout:
        f.close()


if __name__ == "__main__":
    main()
