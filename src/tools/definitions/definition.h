// Shared by the catalog's builders: each tool definition is written as JSON
// text so that it reads like a schema, not like a chain of insertions.
#pragma once

#include "support/json.h"

#include <string_view>

namespace pellonex::tools::definitions {

// Parses one definition's fixed text. The value type sorts object keys, so
// the properties may be written in whatever order reads best; only the
// "required" and "enum" arrays keep the order they are written in. The texts
// are constants covered by the catalog tests, so this never fails at run time.
Json definition(std::string_view json_text);

}  // namespace pellonex::tools::definitions
