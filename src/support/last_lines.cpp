#include "support/last_lines.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/text.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace pellonex {
namespace {

// The number of lines of the whole text, read through from its start; none
// when UTF-8 text is not valid.
std::optional<std::uint64_t> count_lines(const OpenFile& file, const LogLayout& layout, size_t piece) {
  LogPieces pieces(file, layout, piece);
  std::uint64_t feeds = 0;
  bool ends_with_feed = false;
  while (const auto data = pieces.next()) {
    for (size_t at = 0; (at = layout.find_line_feed(data->data(), at, data->size())) != std::string_view::npos;
         at += layout.unit)
      ++feeds;
    ends_with_feed = layout.line_feed(data->data() + data->size() - layout.unit);
  }
  if (!pieces.valid()) return std::nullopt;
  if (layout.empty()) return 0;
  return feeds + (layout.odd_byte || !ends_with_feed ? 1 : 0);
}

// The lines of the text from the last back, each given to `take` until it
// answers false.
template <typename Take>
void lines_from_the_end(const OpenFile& file, const LogLayout& layout, size_t piece, Take&& take) {
  if (layout.empty()) return;
  std::unique_ptr<char[]> buffer(new char[piece]);
  std::vector<std::string> parts;  // the bytes of the line being gathered, its last part first
  bool ended = false;              // by a line feed
  std::uint64_t before = layout.end;  // the bytes before this one are still to be read
  if (layout.odd_byte) {
    parts.emplace_back(1, '\0');
    read_exactly(file, layout.end, parts.back().data(), 1);
  } else {
    // A final line feed ends the last line and starts none.
    read_exactly(file, layout.end - layout.unit, buffer.get(), layout.unit);
    if (layout.line_feed(buffer.get())) {
      before -= layout.unit;
      ended = true;
    }
  }
  auto line_done = [&] {
    std::string bytes;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) bytes += *part;
    parts.clear();
    std::string line = layout.decode(std::move(bytes));
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
    return take(std::move(line));
  };
  while (before > layout.begin) {
    const size_t length = static_cast<size_t>(std::min<std::uint64_t>(piece, before - layout.begin));
    before -= length;
    const char* data = buffer.get();
    read_exactly(file, before, buffer.get(), length);
    size_t line_end = length;
    for (size_t at = length; at >= layout.unit; at -= layout.unit) {
      if (!layout.line_feed(data + at - layout.unit)) continue;
      parts.emplace_back(data + at, line_end - at);
      if (!line_done()) return;
      ended = true;
      line_end = at - layout.unit;
    }
    parts.emplace_back(data, line_end);
  }
  line_done();
}

std::optional<LastLines> read_once(const OpenFile& file, LogText text, const LastLinesRequest& request) {
  const LogLayout layout = log_layout(file, text);
  const size_t piece = layout.whole_units(request.piece);

  const auto total = count_lines(file, layout, piece);
  if (!total) {
    if (text == LogText::utf8) throw Error("stream did not contain valid UTF-8");
    return std::nullopt;
  }
  LastLines tail;
  tail.total_lines = *total;
  if (request.count == 0) return tail;
  lines_from_the_end(file, layout, piece, [&](std::string&& line) {
    if (request.lower_filter && !contains(to_lower(line), *request.lower_filter)) return true;
    tail.lines.push_back(std::move(line));
    return tail.lines.size() < request.count;
  });
  std::reverse(tail.lines.begin(), tail.lines.end());
  return tail;
}

}  // namespace

std::optional<LastLines> read_last_lines(const std::string& path, LogText text, const LastLinesRequest& request) {
  std::optional<LastLines> tail;
  read_steadily(path, [&](const OpenFile& file) { tail = read_once(file, text, request); });
  return tail;
}

}  // namespace pellonex
