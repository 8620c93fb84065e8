#pragma once
// The framework's component base: every non-visual part of the client layer
// (client, session, database, datasets, the delimited-text component) carries
// a Name that prefixes or labels its messages, and a class name used when the
// Name is empty.
#include <string>

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr) : Owner(owner) {}
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // The class name as the user would read it in a message ("TqbTable").
  virtual std::string ClassName() const { return "TComponent"; }

  std::string Name;
  TComponent* Owner;
};
