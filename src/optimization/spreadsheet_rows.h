// The rows of an Excel 2003 XML spreadsheet read straight from its text,
// without a tree of the whole document: the terminal writes one row per
// pass, tens of thousands of them, each a flat list of cells, and a tree of
// every element, attribute and text takes several times the file.
//
// Only the plain form is read this way: a row whose children are cells, each
// empty, holding text, or holding one Data element with text, with plain
// ASCII names, quoted attributes and no references, comments or carriage
// returns in the texts. Every such row is one the XML reader takes whole and
// gives the same texts for. Anything else (a row of another form, a document
// type declaration, a NUL byte, a construct without its end) stops the
// reading, and the caller reads the document with the XML reader instead.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex::optimization {

// The rows of a spreadsheet in the plain form read off its text as it
// comes, a piece at a time, so that a spreadsheet of hundreds of megabytes
// is never held whole: each row is given to `row` in document order with
// where it starts in the whole text and its cells (the raw, untrimmed text of each, its Data text when it has
// one, else its own text), and the text outside the rows is gathered in
// outside() (the document with its rows cut out, which the caller checks
// with the XML reader: the whole is well-formed exactly when that is and
// every row is plain).
class PlainRows {
 public:
  using Row = std::function<void(std::size_t at, const std::vector<std::string_view>& cells)>;
  explicit PlainRows(Row row);
  ~PlainRows();
  PlainRows(const PlainRows&) = delete;
  PlainRows& operator=(const PlainRows&) = delete;

  // Reads the rows and the other markup that lie whole in `text`, which
  // follows what the earlier calls read; returns how much of its start was
  // read: the rest is to be given again, with the text that follows it.
  // `last` tells that nothing follows. None when the document is not in
  // the plain form; what `row` was given then does not count.
  std::optional<std::size_t> read(std::string_view text, bool last);
  const std::string& outside() const { return outside_; }

 private:
  struct Rows;
  Row row_;
  std::unique_ptr<Rows> rows_;
  std::vector<std::string_view> cells_;
  std::string outside_;
  std::size_t read_ = 0;  // by the earlier calls
};

// The Row element of the plain form whose start tag begins at text[at], read
// again on its own: its cells as PlainRows gives them, and the position
// after its end tag; none when the text does not hold such a row whole.
std::optional<std::size_t> read_plain_row(std::string_view text, std::size_t at, std::vector<std::string_view>& cells);

}  // namespace pellonex::optimization
