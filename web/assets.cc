/*
 * Finds the built-in assets by path and, for serving, keeps a gzip copy and an ETag of each, made
 * all at once at the first FindPacked call and reused for the life of the process. Both lookups
 * are linear scans in build order, so the first asset with a given path wins.
 */
#include "web/assets.h"

#include <zlib.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace gnx::web {
namespace {

// `data` in the gzip format (deflate at the best compression; the assets are packed once).
std::string Gzip(std::string_view data) {
  z_stream z{};
  // 16 added to the window bits asks zlib for the gzip header and trailer instead of the zlib
  // ones; memory level 9 is its highest.
  constexpr int kGzipWindow = 15 + 16;  // 32 KiB window, gzip header and trailer
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the whole output, so one Z_FINISH call is enough; the string is
  // then cut to total_out.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<PackedAsset> Pack() {
  std::vector<PackedAsset> packed;
  for (const Asset& a : Assets()) {
    char tag[24];
    // std::hash of the body as 16 hex digits in quotes; the standard only requires that hash to be
    // the same within one run of the program.
    std::snprintf(tag, sizeof tag, "\"%016zx\"", std::hash<std::string_view>{}(a.body));
    // Each packed entry points into Assets(), whose storage must outlive this process-wide vector.
    packed.push_back({&a, Gzip(a.body), tag});
  }
  return packed;
}

}  // namespace

const Asset* FindAsset(std::string_view path) {
  for (const Asset& a : Assets()) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

const PackedAsset* FindPacked(std::string_view path) {
  // A function-local static is built once, and C++ makes its first initialization safe against
  // concurrent callers.
  static const std::vector<PackedAsset> packed = Pack();
  for (const PackedAsset& p : packed) {
    if (p.asset->path == path) return &p;
  }
  return nullptr;
}

}  // namespace gnx::web
