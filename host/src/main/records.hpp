// The argument records the pages send and the answer records the host writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq {

struct SaveOpenReq {
  std::vector<std::uint8_t> buf;
  std::string name;
  std::optional<std::string> mime;
};

struct AutoLaunchReq {
  bool on = false;
};

// Written as {"ok","path","msg"} in this order, always all three; path and msg never null.
struct SaveOpenResp {
  bool ok = false;
  std::string path;
  std::string msg;
};

}  // namespace tq
