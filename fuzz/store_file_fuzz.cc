// Fuzzes the store's files: each input is the text of a file in the data
// directory.
//
// First the config file's decoder alone (ParseJson, then Decode into the
// store's Data with every record's decoder below it); then the whole opening
// of a store whose config file, state file and one layout file all hold the
// input, so that the state and layout readers, the migrations of older file
// shapes and the setting aside of a broken config file run as at start-up.
//
// Checked beyond "no crash": what the store writes it reads back, to the
// same records (decoding, encoding and decoding again changes nothing; a
// reopened store holds what the first one saved), and no file content makes
// opening fail.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "core/json_codec_inl.h"
#include "core/models.h"
#include "core/store.h"
#include "fuzz_support.h"

namespace {

using korvane::core::Data;
using korvane::core::DecodeJson;
using korvane::core::DumpJson;
using korvane::core::EncodeData;
using korvane::core::Json;
using korvane::core::Store;
using korvane::core::Workspace;

std::string Text(const Data& data) { return DumpJson(EncodeData(data)); }

std::string Text(const std::vector<Workspace>& workspaces) {
  Json list = Json::array();
  for (const Workspace& ws : workspaces) list.push_back(Encode(ws));
  return DumpJson(list);
}

// The config file's decoder, and the stability of what it writes.
void DecodeConfig(std::string_view text) {
  auto data = DecodeJson<Data>(text);
  if (!data) return;
  std::string written = Text(*data);
  auto reread = DecodeJson<Data>(written);
  KORVANE_FUZZ_CHECK(reread.has_value(), "a written config must read back: " + reread.error().message());
  KORVANE_FUZZ_CHECK(Text(*reread) == written, "a written config must read back unchanged");
}

// A store opened on a directory holding the input as every file.
void OpenStore(std::string_view text) {
  namespace fs = std::filesystem;
  const fs::path& dir = korvane::fuzz::ScratchDir();
  fs::path config = dir / "korvane.json";
  auto st = korvane::core::WriteFileAtomic(config, text);
  KORVANE_FUZZ_CHECK(st.has_value(), "scratch write");
  st = korvane::core::WriteFileAtomic(dir / "korvane-state.json", text);
  KORVANE_FUZZ_CHECK(st.has_value(), "scratch write");
  st = korvane::core::EnsureDir(dir / "layouts");
  KORVANE_FUZZ_CHECK(st.has_value(), "scratch dir");
  st = korvane::core::WriteFileAtomic(dir / "layouts" / "host-1.json", text);
  KORVANE_FUZZ_CHECK(st.has_value(), "scratch write");

  // A fixed clock keeps the name of a set-aside file the same on every run.
  auto clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600)); };
  auto store = Store::Open(config, clock);
  KORVANE_FUZZ_CHECK(store.has_value(), "no file content may keep the store from opening: " + store.error().message());

  std::string data_text = Text((*store)->data());
  std::string layouts_text = Text((*store)->state().workspaces);
  st = (*store)->Save();
  KORVANE_FUZZ_CHECK(st.has_value(), "save: " + st.error().message());
  st = (*store)->SaveState();
  KORVANE_FUZZ_CHECK(st.has_value(), "save state: " + st.error().message());
  store->reset();

  auto reopened = Store::Open(config, clock);
  KORVANE_FUZZ_CHECK(reopened.has_value(), "reopen: " + reopened.error().message());
  KORVANE_FUZZ_CHECK((*reopened)->broken_backup().empty(), "a saved config must parse");
  KORVANE_FUZZ_CHECK(Text((*reopened)->data()) == data_text, "a reopened store must hold the saved records");
  KORVANE_FUZZ_CHECK(Text((*reopened)->state().workspaces) == layouts_text,
                     "a reopened store must hold the saved layouts");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvane::fuzz::SilenceLog();
  (void)korvane::fuzz::ScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = korvane::fuzz::AsText(data, size);
  DecodeConfig(text);
  OpenStore(text);
  korvane::fuzz::EmptyDir(korvane::fuzz::ScratchDir());
  return 0;
}
