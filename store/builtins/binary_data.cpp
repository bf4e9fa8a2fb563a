// The binary data of store objects: the script built-ins over an opened
// data handle and the plug-in entries of the same operations. A handle's
// record names the store of the connection that opened it and the store's
// handle on the BINARY field, whose page is made by the first write.
#include "store/builtins/binary_data.h"

#include "exec/plugins.h"
#include "store/builtins/builtin_args.h"
#include "store/collections/connection_settings.h"
#include "store/high/ulmar_hl.h"
#include "store/store_builtins.h"

namespace zav {

namespace {

constexpr uint64_t kNoPage = ~uint64_t{0};

// The record only when an open statement gave the integer: any other
// number (a variable never set by one, a sum) is no handle.
const BinaryHandle* Record(int64_t handle) { return FindBinHandleRecord(static_cast<uint64_t>(handle)); }

ListHandle* FieldOf(const BinaryHandle* record) { return reinterpret_cast<ListHandle*>(record->handle); }

// Usable: a record with a store handle whose data pointer is set; with
// data also one whose data has its first page.
ListHandle* Usable(int64_t handle, bool data) {
  const BinaryHandle* record = Record(handle);
  if (record == nullptr || record->handle == nullptr || record->store == nullptr) return nullptr;
  ListHandle* field = FieldOf(record);
  if (field->Access == nullptr || field->Access->Page == nullptr) return nullptr;
  if (data && reinterpret_cast<uint64_t>(field->Access->Page) == kNoPage) return nullptr;
  return field;
}

const BinaryHandle* PluginRecord(void* handle) {
  const auto* record = static_cast<const BinaryHandle*>(handle);
  if (record == nullptr || record->handle == nullptr || record->store == nullptr) return nullptr;
  return record;
}

void Put(uint64_t* status, uint64_t value) {
  if (status != nullptr) *status = value;
}

// The hooks of the plug-in table, set when the store is linked in.
const bool kPluginHooksSet = [] {
  __atomic_store_n(&g_PluginBinaryData.getSize, &CorvGetBinSize, __ATOMIC_RELEASE);
  __atomic_store_n(&g_PluginBinaryData.write, &CorvWriteBinData, __ATOMIC_RELEASE);
  __atomic_store_n(&g_PluginBinaryData.read, &CorvReadBinData, __ATOMIC_RELEASE);
  return true;
}();

}  // namespace

void CorvGetBinSizeOf(int64_t handle, int64_t* size) {
  ListHandle* field = Usable(handle, false);
  uint64_t local = 0;
  if (field != nullptr) (void)Record(handle)->store->GetBinarySize(field, &local);
  if (size != nullptr) *size = static_cast<int64_t>(local);
}

int64_t CorvGetBinLink(int64_t handle, uint64_t* status) {
  ListHandle* field = Usable(handle, true);
  const auto link = field != nullptr ? static_cast<int64_t>(Record(handle)->store->ListPageAddress(field)) : 0;
  Put(status, static_cast<uint64_t>(link));
  return link;
}

int64_t CorvWriteBuf(int64_t handle, int64_t buffer, int64_t* length, int64_t offset, uint64_t* status) {
  Put(status, 0);
  if (handle == 0 || buffer == 0 || length == nullptr) return 0;
  ListHandle* field = Usable(handle, false);
  if (field == nullptr) return 0;
  const int64_t count = *length;
  // A length or an offset below zero names no bytes to write: refused as
  // an unusable handle is, the length left as it was.
  if (count < 0 || offset < 0) return 0;
  const uint64_t position = static_cast<uint64_t>(offset);
  const int64_t written = Record(handle)->store->WriteBinary(field, reinterpret_cast<const void*>(buffer), &position,
                                                             static_cast<uint64_t>(count));
  Put(status, static_cast<uint64_t>(written));
  // A write the store refused (no page for the data, as on a full disk)
  // moved nothing the script may count on.
  *length = written == 5 ? count : 0;
  return *length;
}

int64_t CorvReadBuf(int64_t handle, int64_t buffer, int64_t* length, int64_t offset, uint64_t* status) {
  Put(status, 0);
  if (handle == 0 || buffer == 0 || length == nullptr) return 0;
  ListHandle* field = Usable(handle, true);
  if (field == nullptr) return 0;
  int64_t count = *length;
  uint64_t position = static_cast<uint64_t>(offset);
  const int64_t read = Record(handle)->store->ReadBinary(field, reinterpret_cast<void*>(buffer), &position,
                                                         static_cast<uint64_t>(count));
  // Past the end nothing is read and the count is the data's size.
  if (read == 18) count = static_cast<int64_t>(position);
  if (read == 5) Put(status, 1);
  *length = count;
  return count;
}

int64_t CorvTruncateBin(int64_t handle, int64_t size) {
  ListHandle* field = Usable(handle, true);
  if (field == nullptr) return 0;
  return Record(handle)->store->TruncateBinary(field, static_cast<uint64_t>(size));
}

uint64_t CorvGetBinSize(void* handle, uint64_t* size) {
  const BinaryHandle* record = PluginRecord(handle);
  if (record == nullptr || size == nullptr) return 0;
  ListHandle* field = FieldOf(record);
  if (field->Access == nullptr) return 0;
  uint64_t local = 0;
  if (record->store->GetBinarySize(field, &local) != 5) return 0;
  *size = local;
  return 1;
}

uint64_t CorvWriteBinData(void* handle, const void* buffer, uint64_t length, uint64_t offset) {
  const BinaryHandle* record = PluginRecord(handle);
  if (record == nullptr || FieldOf(record)->Access == nullptr) return 0;
  const uint64_t position = offset;
  return record->store->WriteBinary(FieldOf(record), buffer, &position, length) == 5 ? length : 0;
}

uint64_t CorvReadBinData(void* handle, void* buffer, uint64_t length, uint64_t offset) {
  const BinaryHandle* record = PluginRecord(handle);
  if (record == nullptr || FieldOf(record)->Access == nullptr) return 0;
  uint64_t position = offset;
  return record->store->ReadBinary(FieldOf(record), buffer, &position, length) == 5 ? length : 0;
}

}  // namespace zav

using zav::store_detail::IntArg;
using zav::store_detail::SetResult;

namespace {

// The word of the call's result record that keeps a call's status beside
// its result.
uint64_t* StatusWord(uint64_t* result) { return result != nullptr ? &result[5] : nullptr; }

int64_t* IntVariable(uint64_t* const* args, int64_t count, int64_t i) {
  return i < count ? reinterpret_cast<int64_t*>(args[i]) : nullptr;
}

}  // namespace

ZAV_STORE_BUILTIN(Bi_corv_get_bin_size) {
  int64_t size = 0;
  zav::CorvGetBinSizeOf(IntArg(args, count, 0), &size);
  if (int64_t* out = IntVariable(args, count, 1); out != nullptr) __builtin_memcpy(out, &size, 8);
  return SetResult(result, size);
}

ZAV_STORE_BUILTIN(Bi_corv_get_bin_link) {
  return SetResult(result, zav::CorvGetBinLink(IntArg(args, count, 0), StatusWord(result)));
}

ZAV_STORE_BUILTIN(Bi_corv_write_buf) {
  int64_t* lengthVar = IntVariable(args, count, 2);
  int64_t length = IntArg(args, count, 2);
  const int64_t moved = zav::CorvWriteBuf(IntArg(args, count, 0), IntArg(args, count, 1), &length,
                                          IntArg(args, count, 3), StatusWord(result));
  if (lengthVar != nullptr) __builtin_memcpy(lengthVar, &length, 8);
  return SetResult(result, moved);
}

ZAV_STORE_BUILTIN(Bi_corv_read_buf) {
  int64_t* lengthVar = IntVariable(args, count, 2);
  int64_t length = IntArg(args, count, 2);
  const int64_t moved = zav::CorvReadBuf(IntArg(args, count, 0), IntArg(args, count, 1), &length,
                                         IntArg(args, count, 3), StatusWord(result));
  if (lengthVar != nullptr) __builtin_memcpy(lengthVar, &length, 8);
  return SetResult(result, moved);
}

ZAV_STORE_BUILTIN(Bi_corv_truncate_bin) {
  return SetResult(result, zav::CorvTruncateBin(IntArg(args, count, 0), IntArg(args, count, 1)));
}
