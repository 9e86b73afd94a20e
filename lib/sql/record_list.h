#pragma once
// RecordList<T>: an ordered list of references to records of one table, in
// the order the database returned them. Entries may be null. The records
// themselves live in a Store; a list only refers to them, so the store must
// outlive it. A plain value, copied freely; like the records, it belongs to
// one thread at a time.

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace sql {

template <class T>
class RecordList {
 public:
  using value_type = T*;
  using iterator = typename std::vector<T*>::iterator;
  using const_iterator = typename std::vector<T*>::const_iterator;

  RecordList() = default;
  RecordList(std::initializer_list<T*> items) : items_(items) {}

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  T* operator[](size_t i) const { return items_[i]; }
  T*& operator[](size_t i) { return items_[i]; }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  void push_back(T* p) { items_.push_back(p); }
  void reserve(size_t n) { items_.reserve(n); }
  void clear() { items_.clear(); }

  friend bool operator==(const RecordList& a, const RecordList& b) { return a.items_ == b.items_; }

 private:
  std::vector<T*> items_;
};

}  // namespace sql
