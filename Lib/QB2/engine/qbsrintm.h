#pragma once
// TqbIntermediateServerEngine: the step between the abstract engine and the
// in-process one; it adds nothing this system uses.
#include "engine/qblleng.h"

class TqbIntermediateServerEngine : public TqbBaseServerEngine {
 public:
  std::string ClassName() const override { return "TqbIntermediateServerEngine"; }
};
