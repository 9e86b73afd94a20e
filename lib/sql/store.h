#pragma once
// Store: the caller-owned home of every record that the caller's queries
// make. Records refer to each other both ways (a loaded record refers back to
// the record it was loaded for), so they are not owned by each other: they
// all live in one store and die with it. Record lists and relationship
// holders are plain non-owning pointers into the store.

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

  // A new value-initialised T that lives as long as the store.
  template <class T>
  T* New() {
    T* p = new T();
    objects_.push_back({p, [](void* q) { delete static_cast<T*>(q); }});
    return p;
  }

  size_t size() const { return objects_.size(); }

 private:
  struct Owned {
    void* ptr;
    void (*destroy)(void*);
  };
  std::vector<Owned> objects_;
};

}  // namespace sql
