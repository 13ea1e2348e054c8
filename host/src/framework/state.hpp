// Managed state: one shared instance per type, registered before the application runs.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace fw {

class StateMap {
 public:
  template <class T>
  void put(std::shared_ptr<T> value) {
    map_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = map_.find(std::type_index(typeid(T)));
    if (it == map_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

}  // namespace fw
