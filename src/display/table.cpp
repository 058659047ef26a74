#include "display/table.hpp"

#include <algorithm>

#include "display/markup.hpp"

namespace tolvek::display {

namespace {

constexpr int kGap = 2;
constexpr int kMinColumn = 4;

std::vector<Span> styled(std::string_view markup, const Style& base) {
  std::vector<Span> spans = parse_markup(markup);
  for (Span& span : spans) span.style = base.combined(span.style);
  return spans;
}

Line padded(Line line, int width, const std::string& justify, bool last) {
  const int room = std::max(0, width - spans_width(line));
  int left = 0, right = room;
  if (justify == "right") {
    left = room;
    right = 0;
  } else if (justify == "center") {
    left = room / 2;
    right = room - left;
  }
  if (last) right = 0;
  if (left > 0) line.insert(line.begin(), Span{std::string(static_cast<std::size_t>(left), ' '), {}});
  if (right > 0) line.push_back(Span{std::string(static_cast<std::size_t>(right), ' '), {}});
  return line;
}

}  // namespace

std::vector<std::string> layout_table(const Table& table, int width) {
  std::size_t ncols = table.columns.size();
  for (const auto& row : table.rows) ncols = std::max(ncols, row.size());
  std::vector<TableColumn> columns = table.columns;
  columns.resize(ncols);

  // Every cell as styled spans: headers bold, body cells in their column's style.
  Style bold;
  bold.attrs = Style::Bold;
  const Style header_style = table.header_style.empty() ? bold : parse_style(table.header_style).value_or(bold);
  std::vector<std::vector<std::vector<Span>>> grid;
  bool has_header = false;
  {
    std::vector<std::vector<Span>> header;
    for (const TableColumn& column : columns) {
      header.push_back(styled(column.header, header_style));
      has_header = has_header || !column.header.empty();
    }
    grid.push_back(std::move(header));
  }
  for (const auto& row : table.rows) {
    std::vector<std::vector<Span>> cells;
    for (std::size_t k = 0; k < ncols; ++k) {
      const Style base = parse_style(columns[k].style).value_or(Style{});
      cells.push_back(styled(k < row.size() ? std::string_view(row[k]) : std::string_view(), base));
    }
    grid.push_back(std::move(cells));
  }

  std::vector<int> widths(ncols, 0);
  for (std::size_t r = has_header ? 0 : 1; r < grid.size(); ++r)
    for (std::size_t k = 0; k < ncols; ++k)
      for (const Line& line : wrap_spans(grid[r][k], 0)) widths[k] = std::max(widths[k], spans_width(line));

  // Too wide: take a cell at a time from the widest column.
  auto total = [&] {
    int sum = ncols ? kGap * static_cast<int>(ncols - 1) : 0;
    for (int w : widths) sum += w;
    return sum;
  };
  while (width > 0 && total() > width) {
    auto widest = std::max_element(widths.begin(), widths.end());
    if (widest == widths.end() || *widest <= kMinColumn) break;
    --*widest;
  }

  std::vector<std::string> out;
  if (!table.title.empty()) {
    const int title_width = spans_width(parse_markup(table.title));
    const int left = std::max(0, (total() - title_width) / 2);
    out.push_back(std::string(static_cast<std::size_t>(left), ' ') + "[bold]" + table.title + "[/bold]");
  }
  for (std::size_t r = has_header ? 0 : 1; r < grid.size(); ++r) {
    std::vector<std::vector<Line>> wrapped(ncols);
    std::size_t height = 1;
    for (std::size_t k = 0; k < ncols; ++k) {
      wrapped[k] = wrap_spans(grid[r][k], widths[k]);
      height = std::max(height, wrapped[k].size());
    }
    for (std::size_t h = 0; h < height; ++h) {
      Line line;
      for (std::size_t k = 0; k < ncols; ++k) {
        if (k) line.push_back(Span{std::string(kGap, ' '), {}});
        Line cell = h < wrapped[k].size() ? wrapped[k][h] : Line{};
        Line fitted = padded(std::move(cell), widths[k], columns[k].justify, k + 1 == ncols);
        line.insert(line.end(), fitted.begin(), fitted.end());
      }
      while (!line.empty() && line.back().style.empty() && line.back().text.find_first_not_of(' ') == std::string::npos)
        line.pop_back();
      out.push_back(to_markup(line));
    }
    if (r == 0) {
      std::string rule;
      for (int k = 0; k < total(); ++k) rule += "\u2500";
      out.push_back("[dim]" + rule + "[/dim]");
    }
  }
  return out;
}

void print_table(const Table& table, Console* target) {
  Console& c = target ? *target : console();
  for (const std::string& line : layout_table(table, c.width())) c.print(line);
}

}  // namespace tolvek::display
