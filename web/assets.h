// The web view's page, scripts and styles, built into the program: the page needs nothing
// but the host that serves it (no network, no files beside the program).
#pragma once

#include <span>
#include <string>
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

// An asset as the server sends it: its bytes gzip-compressed once (a browser that takes gzip
// gets these), and a tag that changes with its content, so a page reloaded asks "still the
// same?" and gets 304 instead of the bytes.
struct PackedAsset {
  const Asset* asset = nullptr;
  std::string gzip;
  std::string etag;  // "\"<hex>\"", as the ETag header carries it
};

// The packed asset served at `path`, or null. Every asset is packed at the first call.
const PackedAsset* FindPacked(std::string_view path);

}  // namespace gnx::web
