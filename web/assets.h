// The web view's page, scripts and styles, built into the program: the page needs nothing
// but the host that serves it (no network, no files beside the program).
#pragma once

#include <span>
#include <string_view>

namespace gnx::web {

struct Asset {
  std::string_view path;  // as requested: "/", "/assets/app.js"
  std::string_view type;  // the Content-Type it is served with
  std::string_view body;
};

// Every asset, in the order the build listed them.
std::span<const Asset> Assets();

// The asset served at `path`, or null.
const Asset* FindAsset(std::string_view path);

}  // namespace gnx::web
