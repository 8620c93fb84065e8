#pragma once
// The framework's persistent base: objects that can take over the contents of
// another object of a compatible class through a virtual Assign.
class TPersistent {
 public:
  virtual ~TPersistent() = default;
  // Copies the contents of source into this object; a class that does not
  // know source's class raises its own error.
  virtual void Assign(const TPersistent& source) = 0;
};
