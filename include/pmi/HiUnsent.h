// UnsentX: the failure of a request that never left, because the association would not
// take it (larger than the transport carries, or refused by the encoder). It is a
// ProcessFailX to every caller; the readers that answer a name they cannot look up with
// an empty result pass this one on, as the association is fine and the name unknown only
// for want of a request that could be sent.
#pragma once

#include "pmi/PMIException.h"

class UnsentX : public ProcessFailX {
  public:
    UnsentX() : ProcessFailX("The request cannot be sent: the association does not take it\n") {}
    UnsentX(const UnsentX& o) = default;
    UnsentX* copy() const override { return new UnsentX(*this); }
};
