// The module's factory and the ARA main-factory object.
#include <atomic>
#include <cstring>

#include "platform/version.hpp"
#include "plugin-gui/plugin_ara.hpp"
#include "vst3/component.hpp"

namespace nv::vst3 {

namespace {

constexpr const char* vendor = "Umberlight";
constexpr const char* product = "Norvane - Vantone";

// `tables` must stay the first member: factory_of finds the object by stepping back from the
// address of an entry.
struct PluginFactory {
  const void* tables[2];  // IPluginFactory, IPluginFactory2
  std::atomic<std::uint32_t> refs{1};
};

// The table pointer comes first, so the object's own address is its interface pointer and the
// main_ functions can cast `self` directly.
struct MainFactory {
  const AraMainFactoryTable* table;
  std::atomic<std::uint32_t> refs{1};
};

// With S = 1 and 8-byte pointers, the object starts 8 bytes before `self`; with S = 0 both
// addresses are the same.
template <int S>
PluginFactory* factory_of(void* self) {
  return reinterpret_cast<PluginFactory*>(static_cast<char*>(self) - S * sizeof(void*));
}

template <int S>
tresult factory_query(void* self, const char* iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  PluginFactory* f = factory_of<S>(self);
  // FUnknown yields entry 0 through either interface, which keeps the object's identity the same
  // for a host that compares pointers.
  if (uid_equals(iid, iid_funknown) || uid_equals(iid, iid_plugin_factory))
    *obj = &f->tables[0];
  else if (uid_equals(iid, iid_plugin_factory2))
    *obj = &f->tables[1];
  else
    return kNoInterface;
  f->refs.fetch_add(1, std::memory_order_seq_cst);
  return kResultOk;
}
template <int S>
std::uint32_t factory_add(void* self) {
  return factory_of<S>(self)->refs.fetch_add(1, std::memory_order_seq_cst) + 1;
}
template <int S>
std::uint32_t factory_release(void* self) {
  PluginFactory* f = factory_of<S>(self);
  // The count is kept in a local, since `f` may be gone by the time it is returned.
  const std::uint32_t left = f->refs.fetch_sub(1, std::memory_order_seq_cst) - 1;
  if (left == 0) delete f;
  return left;
}

tresult factory_info(void*, PFactoryInfo* info) {
  if (info == nullptr) return kInvalidArgument;
  // Leaves zeros in whatever the short texts below do not fill.
  std::memset(info, 0, sizeof *info);
  copy_text(info->vendor, vendor);
  copy_text(info->url, "https://umberlight.example/norvane-vantone");
  copy_text(info->email, "support@umberlight.example");
  info->flags = kUnicode;
  return kResultOk;
}

// Must agree with the index checks in class_info and class_info2 and with the two cases in
// fill_common.
std::int32_t count_classes(void*) {
  return 2;
}

// Works for both info structures because they share these field names. An index other than 0 is
// taken as the ARA class, so callers check the range first.
template <class Info>
void fill_common(Info* info, std::int32_t index) {
  const Uid& cid = index == 0 ? effect_class_id : ara_class_id;
  // The id is raw bytes that may include zeros, so it is copied by size and not as text.
  std::memcpy(info->cid, cid.data(), cid.size());
  info->cardinality = kManyInstances;
  copy_text(info->category, index == 0 ? "Audio Module Class" : "ARA Main Factory Class");
  copy_text(info->name, product);
}

tresult class_info(void*, std::int32_t index, PClassInfo* info) {
  if (index < 0 || index > 1 || info == nullptr) return kInvalidArgument;
  fill_common(info, index);
  return kResultOk;
}

tresult class_info2(void*, std::int32_t index, PClassInfo2* info) {
  if (index < 0 || index > 1 || info == nullptr) return kInvalidArgument;
  std::memset(info, 0, sizeof *info);  // clears the rest of the name and classFlags
  fill_common(info, index);
  info->classFlags = 0;
  copy_text(info->subCategories, index == 0 ? "Fx|Pitch Shift" : "");
  copy_text(info->vendor, vendor);
  copy_text(info->version, kProgramVersion.data());
  copy_text(info->sdkVersion, "VST 3.7.0");
  return kResultOk;
}

// --- the ARA main factory -----------------------------------------------------------

tresult main_query(void* self, const char* iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  *obj = nullptr;
  // This object has a single interface, so both accepted ids return `self`.
  if (!uid_equals(iid, iid_funknown) && !uid_equals(iid, iid_ara_main_factory)) return kNoInterface;
  static_cast<MainFactory*>(self)->refs.fetch_add(1, std::memory_order_seq_cst);
  *obj = self;
  return kResultOk;
}
std::uint32_t main_add(void* self) {
  return static_cast<MainFactory*>(self)->refs.fetch_add(1, std::memory_order_seq_cst) + 1;
}
std::uint32_t main_release(void* self) {
  auto* m = static_cast<MainFactory*>(self);
  const std::uint32_t left = m->refs.fetch_sub(1, std::memory_order_seq_cst) - 1;
  if (left == 0) delete m;
  return left;
}
const void* main_get_factory(void*) {
  return plugin::ara_factory();
}

const AraMainFactoryTable main_factory_table = {{&main_query, &main_add, &main_release},
                                                &main_get_factory};

// Compares everything except byte 6, the only one in which the two class ids differ, and reports
// that byte through `class_byte`. The output is written only on a match. `cid` must point to 16
// readable bytes, not to a terminated string.
bool class_id_matches(const char* cid, unsigned char* class_byte) {
  if (cid == nullptr) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(cid);
  if (std::memcmp(b, effect_class_id.data(), 6) != 0 || b[7] != 0 ||
      std::memcmp(b + 8, effect_class_id.data() + 8, 8) != 0)
    return false;
  if (b[6] != 1 && b[6] != 2) return false;
  *class_byte = b[6];
  return true;
}

// Creates the object for the class id, then lets the object itself decide whether it supports
// `iid`.
tresult create_instance(void*, FIDString cid, FIDString iid, void** obj) {
  unsigned char class_byte = 0;
  if (!class_id_matches(cid, &class_byte)) {
    if (obj != nullptr) *obj = nullptr;
    return kInvalidArgument;
  }
  void* object = nullptr;
  if (class_byte == 2) {
    object = new MainFactory{&main_factory_table};
  } else {
    // Pinned first, because creating a component makes sure a thread runs that executes this
    // module's code.
    pin_module();
    object = &new_plugin_component()->tables[0];
  }
  // Both kinds of object begin with a pointer to a table headed by the FUnknown functions, so the
  // code below serves either.
  const FUnknownTable& t = table_of<FUnknownTable>(object);
  const tresult r = t.queryInterface(object, iid, obj);
  // Drops the creation reference. On success the count goes 1, 2, 1 and the host owns the rest; if
  // the query failed it goes from 1 to 0 and the object is torn down.
  t.release(object);
  return r;
}

// Only the FUnknown functions depend on S, since the others ignore `self`.
template <int S>
constexpr PluginFactoryTable factory_table() {
  return {{&factory_query<S>, &factory_add<S>, &factory_release<S>},
          &factory_info,
          &count_classes,
          &class_info,
          &create_instance,
          &class_info2};
}
const PluginFactoryTable factory_table0 = factory_table<0>();
const PluginFactoryTable factory_table1 = factory_table<1>();

}  // namespace

void* new_plugin_factory() {
  // The initial count of one belongs to the caller, who gives it back through release.
  auto* f = new PluginFactory{{&factory_table0, &factory_table1}};
  return &f->tables[0];
}

}  // namespace nv::vst3
