// Base64 text of binary data (RFC 4648, standard alphabet, "=" padding, no
// line breaks), for images carried inside JSON answers.
#pragma once

#include <string>
#include <string_view>

namespace pellonex {

std::string base64_encode(std::string_view bytes);

}  // namespace pellonex
