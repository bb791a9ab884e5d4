/*
 * Turns one definition's JSON text into a Json value through read_json.
 */
#include "tools/definitions/definition.h"

#include "support/json_reader.h"

namespace pellonex::tools::definitions {

Json definition(std::string_view json_text) { return read_json(json_text); }

}  // namespace pellonex::tools::definitions
