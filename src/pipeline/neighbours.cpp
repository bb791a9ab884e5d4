/*
 * Supplies an extract that always throws Error, so callers never receive an Extracted.
 */
#include "pipeline/neighbours.h"

#include "support/error.h"

namespace pellonex::pipeline::neighbours {

Extracted extract(const std::string&, const std::string&) { throw Error("report extraction is not available in this build"); }

}  // namespace pellonex::pipeline::neighbours
