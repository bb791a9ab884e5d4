/*
 * Classifies deals by their entry text and writes deal lists as JSON or CSV, either into one
 * string or piece by piece into a file. Both JSON forms share one streaming routine and differ
 * only in the flush they pass, which keeps their bytes the same. Both CSV forms share the header
 * constant and the line writer for the same reason.
 */
#include "models/deal.h"

#include "support/fs.h"
#include "support/text.h"

namespace pellonex {
namespace {

// Large lists are written in pieces of about this size, so a report of a
// hundred thousand deals never holds its whole JSON text in memory.
constexpr size_t kFlushBytes = 1 << 20;

bool is_ascii(std::string_view text) {
  // The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
  // as ASCII.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Only the text is folded to lower case, so a needle holding a capital letter can never match it.
// An empty needle matches every text.
bool ascii_icontains(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    for (; k < needle.size(); ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != needle[k]) break;
    }
    if (k == needle.size()) return true;
  }
  return false;
}

// One deals.json element at its fixed depth (the same bytes the pretty
// stream writes, without its bookkeeping: this runs once per deal).
void append_deal_json(std::string& out, const Deal& d) {
  out += "  {";
  bool first = true;
  visit_fields(d, [&](const char* key, const auto& value) {
    out += first ? "\n    \"" : ",\n    \"";
    first = false;
    out += key;
    out += "\": ";
    using V = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<V, double>) {
      append_json_float(out, value);
    } else if constexpr (std::is_same_v<V, std::string>) {
      append_json_string(out, value);
    } else {
      // What remains is the optional string, magic; a plain number field added to Deal would not
      // compile at the dereference.
      if (value)
        append_json_string(out, *value);
      else
        out += "null";
    }
  });
  out += "\n  }";
}

template <typename Sink>
void stream_deals_json(const std::vector<Deal>& deals, std::string& buffer, Sink&& flush) {
  if (deals.empty()) {
    buffer += "[]";
    flush();
    return;
  }
  buffer += "[\n";
  for (size_t i = 0; i < deals.size(); ++i) {
    if (i) buffer += ",\n";
    append_deal_json(buffer, deals[i]);
    // Checked after a whole deal, so a piece can exceed kFlushBytes by part of one. The flush may
    // leave the buffer full, as the one from deals_json does; the text then simply keeps growing.
    if (buffer.size() >= kFlushBytes) flush();
  }
  buffer += "\n]";
  flush();
}

}  // namespace

bool lower_contains(std::string_view text, std::string_view needle) {
  if (is_ascii(text)) return ascii_icontains(text, needle);
  // Non-ASCII text needs the full mapping, since it can yield ASCII letters: the Kelvin sign
  // lower-cases to a plain k.
  return contains(to_lower(text), needle);
}

bool is_closing_deal(const Deal& deal) { return lower_contains(deal.entry, "out"); }

bool is_closed_deal(const Deal& deal) { return is_closing_deal(deal) && deal.profit != 0.0; }

bool is_opening_deal(const Deal& deal) {
  // The second test keeps "in/out" from counting as both an opening and a closing deal.
  return lower_contains(deal.entry, "in") && !lower_contains(deal.entry, "out");
}

std::string deals_json(const std::vector<Deal>& deals) {
  std::string out;
  stream_deals_json(deals, out, [] {});
  return out;
}

void write_deals_json(const std::string& path, const std::vector<Deal>& deals) {
  FileWriter file(path);
  std::string buffer;
  // The extra 4096 bytes leave room for the deal that crosses the limit, so the buffer rarely has
  // to grow.
  buffer.reserve(kFlushBytes + 4096);
  stream_deals_json(deals, buffer, [&] {
    file.write(buffer);
    // Without this the next flush would write the earlier deals again.
    buffer.clear();
  });
  file.close();
}

void append_deal_csv_line(std::string& out, const Deal& d) {
  for (std::string_view text : {std::string_view(d.time), std::string_view(d.deal), std::string_view(d.symbol),
                                std::string_view(d.deal_type), std::string_view(d.entry)}) {
    out += text;
    out += ',';
  }
  append_text_float(out, d.volume);
  out += ',';
  append_text_float(out, d.price);
  out += ',';
  out += d.order;
  out += ',';
  for (double v : {d.commission, d.swap, d.profit, d.balance}) {
    append_text_float(out, v);
    // The comma after the balance also separates it from the quoted comment that follows.
    out += ',';
  }
  out += '"';
  for (char c : d.comment) {
    // A comment a"b is written as "a""b", the usual CSV escape.
    if (c == '"') out += '"';
    out += c;
  }
  out += "\"\n";
}

std::string deals_csv(const std::vector<Deal>& deals) {
  std::string out(kDealsCsvHeader);
  for (const Deal& d : deals) append_deal_csv_line(out, d);
  return out;
}

void write_deals_csv(const std::string& path, const std::vector<Deal>& deals) {
  FileWriter file(path);
  std::string buffer(kDealsCsvHeader);
  buffer.reserve(kFlushBytes + 4096);
  for (const Deal& d : deals) {
    append_deal_csv_line(buffer, d);
    if (buffer.size() >= kFlushBytes) {
      file.write(buffer);
      buffer.clear();
    }
  }
  // Writes what the last full piece left over; for an empty list that is the header alone.
  file.write(buffer);
  file.close();
}

}  // namespace pellonex
