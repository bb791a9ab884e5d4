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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellonex::optimization {

// The Row element whose start tag begins at text[at]: the raw (untrimmed)
// text of each of its cells, in order (the Data text of a cell that has one,
// else the cell's own text), and the position after its end tag; none when
// the row does not have the plain form.
std::optional<std::size_t> read_plain_row(std::string_view text, std::size_t at, std::vector<std::string_view>& cells);

// Calls `row` with the start of every Row element in document order and its
// cells, and gathers the text outside the rows in `outside` (the document
// with its rows cut out, which the caller checks with the XML reader: the
// whole is well-formed exactly when that is and every row is plain). False
// when the document is not in the plain form; what `row` was given then
// does not count.
bool read_plain_rows(std::string_view text,
                     const std::function<void(std::size_t at, const std::vector<std::string_view>& cells)>& row,
                     std::string& outside);

}  // namespace pellonex::optimization
