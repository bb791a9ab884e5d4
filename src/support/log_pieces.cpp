#include "support/log_pieces.h"

#include "support/error.h"

#include <algorithm>
#include <cstring>

namespace pellonex {

size_t LogLayout::find_line_feed(const char* data, size_t from, size_t length) const {
  if (unit == 1) {
    const void* p = std::memchr(data + from, '\n', length - from);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - data) : std::string_view::npos;
  }
  // A line feed's 0x0A is the first byte of its unit in little-endian
  // order, the second in big-endian; other units hold 0x0A bytes too.
  const size_t in_unit = little_endian ? 0 : 1;
  for (size_t at = from; at < length;) {
    const void* p = std::memchr(data + at, '\n', length - at);
    if (!p) break;
    const size_t found = static_cast<size_t>(static_cast<const char*>(p) - data);
    if (found % 2 == in_unit && line_feed(data + found - in_unit)) return found - in_unit;
    at = found + 1;
  }
  return std::string_view::npos;
}

std::string LogLayout::decode(std::string&& bytes) const {
  if (unit == 1) return std::move(bytes);
  return little_endian ? utf16le_lossy(bytes) : utf16be_lossy(bytes);
}

size_t LogLayout::whole_units(size_t piece) const { return std::max(piece, unit) / unit * unit; }

void read_exactly(const OpenFile& file, std::uint64_t offset, char* data, size_t length) {
  if (file.read_at(offset, data, length) != length) throw LogShrunk{};
}

LogLayout log_layout(const OpenFile& file, LogText text) {
  LogLayout layout;
  layout.end = file.size();
  if (text != LogText::by_mark) return layout;
  std::string head(static_cast<size_t>(std::min<std::uint64_t>(3, file.size())), '\0');
  read_exactly(file, 0, head.data(), head.size());
  const TextEncoding encoding = bom_encoding(head);
  if (encoding == TextEncoding::utf16le || encoding == TextEncoding::utf16be) {
    layout.unit = 2;
    layout.little_endian = encoding == TextEncoding::utf16le;
    layout.begin = 2;
    layout.odd_byte = (layout.end - layout.begin) % 2 != 0;
    layout.end -= layout.odd_byte ? 1 : 0;
  } else if (encoding == TextEncoding::utf8_bom) {
    layout.begin = 3;
  }
  return layout;
}

LogPieces::LogPieces(const OpenFile& file, const LogLayout& layout, size_t piece)
    : file_(file), layout_(layout), piece_(layout.whole_units(piece)), buffer_(new char[piece_]), at_(layout.begin) {}

std::optional<std::string_view> LogPieces::next() {
  if (!valid_) return std::nullopt;
  if (at_ >= layout_.end) {
    if (layout_.unit == 1) valid_ = utf8_.finish();
    return std::nullopt;
  }
  const size_t length = static_cast<size_t>(std::min<std::uint64_t>(piece_, layout_.end - at_));
  read_exactly(file_, at_, buffer_.get(), length);
  at_ += length;
  const std::string_view data(buffer_.get(), length);
  if (layout_.unit == 1 && !utf8_.add(data)) {
    valid_ = false;
    return std::nullopt;
  }
  return data;
}

bool for_each_line(const OpenFile& file, const LogLayout& layout, size_t piece,
                   const std::function<bool(std::string_view line)>& take) {
  LogPieces pieces(file, layout, piece);
  std::string begun;  // the bytes of a line that earlier pieces began
  bool taking = true;
  auto give = [&](std::string_view bytes, bool ended) {
    std::string decoded;
    std::string_view line = bytes;
    if (layout.unit != 1) line = decoded = layout.decode(std::string(bytes));
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    taking = take(line);
  };
  while (taking) {
    const auto data = pieces.next();
    if (!data) break;
    size_t start = 0;
    for (size_t feed; taking && (feed = layout.find_line_feed(data->data(), start, data->size())) != std::string_view::npos;
         start = feed + layout.unit) {
      const std::string_view rest = data->substr(start, feed - start);
      if (begun.empty()) {
        give(rest, true);
      } else {
        begun += rest;
        give(begun, true);
        begun.clear();
      }
    }
    if (taking) begun += data->substr(start);
  }
  if (taking) {
    if (!pieces.valid()) return false;
    if (layout.odd_byte) {
      begun += '\0';
      read_exactly(file, layout.end, &begun.back(), 1);
    }
    if (!begun.empty()) give(begun, false);
    return true;
  }
  // UTF-16 text is valid whatever its units; UTF-8 is known only at its end.
  if (layout.unit != 1) return true;
  while (pieces.next()) {
  }
  return pieces.valid();
}

void read_steadily(const std::string& path, const std::function<void(const OpenFile& file)>& read) {
  constexpr int kReadings = 3;
  for (int reading = 1;; ++reading) {
    try {
      const OpenFile file(path);
      read(file);
      return;
    } catch (const LogShrunk&) {
      if (reading == kReadings) changed_while_read(path);
    }
  }
}

bool read_log_lines(const std::string& path, size_t piece, const std::function<void()>& start,
                    const std::function<bool(std::string_view line)>& take) {
  bool text = false;
  try {
    read_steadily(path, [&](const OpenFile& log) {
      start();
      text = for_each_line(log, log_layout(log, LogText::by_mark), piece, take);
    });
  } catch (const Error&) {
    return false;
  }
  return text;
}

}  // namespace pellonex
