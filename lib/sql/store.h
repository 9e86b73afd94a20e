#pragma once
// Store: the caller-owned home of every record that the caller's queries
// make. Records refer to each other both ways (a loaded record refers back to
// the record it was loaded for), so they are not owned by each other: they
// all live in one store and die with it. Record lists and relationship
// holders are plain non-owning pointers into the store.
//
// A Store belongs to one thread at a time (the thread running the queries
// that fill it); it may be handed to another thread between runs. It must
// outlive every record it made and every list, holder and error value that
// points into it. It is used again for as long as it lives: each run adds
// its records, and nothing is freed before the store goes. It is neither
// copied nor moved, so the pointers into it stay valid.

#include <memory>
#include <utility>
#include <vector>

namespace sql {

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    // Newest first, like a stack of locals.
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) it->destroy(it->ptr);
  }

  // A new value-initialised T that lives as long as the store, at an
  // address that never changes.
  template <class T>
  T* New() {
    T* p = new T();
    objects_.push_back({p, [](void* q) { delete static_cast<T*>(q); }});
    return p;
  }

  // The number of objects made so far.
  size_t size() const { return objects_.size(); }

 private:
  struct Owned {
    void* ptr;
    void (*destroy)(void*);
  };
  std::vector<Owned> objects_;
};

}  // namespace sql
