#pragma once
// The paths found for the names of an AIP list, held compactly until the
// report is written.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korrin {

// One row of paths a name, in list order, each row's paths in the order
// they were added. The names themselves stay with the caller's list: a row
// is known by its position. The bytes of the paths are kept in large blocks
// that never move, so adding a row never copies the earlier ones; a path
// costs its bytes and one view.
//
// For one thread; used again by adding more rows. Views it hands out live as
// long as the Matches.
class Matches {
 public:
  Matches() = default;
  Matches(const Matches&) = delete;
  Matches& operator=(const Matches&) = delete;
  Matches(Matches&&) = default;
  Matches& operator=(Matches&&) = default;

  // Adds the next row: copies of `paths`, in order (none for a name without
  // a match).
  void AddRow(std::span<const std::string> paths);

  // Rows added so far.
  std::size_t rows() const { return row_ends_.size(); }
  // The paths of row `row` (< rows()), in order.
  std::span<const std::string_view> Paths(std::size_t row) const;

  // Bytes of a block; a longer path gets a block of its own.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

 private:
  std::string_view Keep(std::string_view path);

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0;  // bytes used in the last block of kBlockSize
  std::size_t block_size_ = 0;  // size of the last block
  std::vector<std::string_view> paths_;
  std::vector<std::size_t> row_ends_;  // end of each row in paths_
};

}  // namespace korrin
