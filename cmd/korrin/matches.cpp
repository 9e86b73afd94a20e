#include "cmd/korrin/matches.h"

#include <cstring>

namespace korrin {

std::string_view Matches::Keep(std::string_view path) {
  if (path.empty()) return {};
  if (path.size() > block_size_ - block_used_) {
    // An oversized path would leave most of a fresh block unused behind it,
    // so it gets one of its own and the current block stays in use.
    if (path.size() >= kBlockSize) {
      auto own = std::make_unique_for_overwrite<char[]>(path.size());
      std::memcpy(own.get(), path.data(), path.size());
      std::string_view kept(own.get(), path.size());
      // Kept before the last block so that the last one is still filled.
      blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
      return kept;
    }
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    block_size_ = kBlockSize;
    block_used_ = 0;
  }
  char* at = blocks_.back().get() + block_used_;
  std::memcpy(at, path.data(), path.size());
  block_used_ += path.size();
  return {at, path.size()};
}

void Matches::AddRow(std::span<const std::string> paths) {
  for (const std::string& path : paths) paths_.push_back(Keep(path));
  row_ends_.push_back(paths_.size());
}

std::span<const std::string_view> Matches::Paths(std::size_t row) const {
  const std::size_t begin = row == 0 ? 0 : row_ends_[row - 1];
  return std::span<const std::string_view>(paths_).subspan(begin, row_ends_[row] - begin);
}

}  // namespace korrin
