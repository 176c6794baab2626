#include "cellular/legacy/legacy_qmi.h"

#include <string.h>

#include <vector>

#include "cellular/common/cm_defs.h"
#include "cellular/common/qmi_names.h"

namespace legacy {

namespace {

// The legacy managers name messages as harvon-CM does, less a few rows
// (and whole slices) they never had, and with a few rows of their own.
struct row_key {
  qmi_slice slice;
  uint32_t id;
};
constexpr row_key dropped[] = {{qmi_slice::NAS, 0x43}, {qmi_slice::NAS, 0x4F}, {qmi_slice::WDA, 0x2F}};
struct row_change {
  qmi_slice slice;
  uint32_t id;
  const char *name_part;  // of the row replaced
  qmi_name_row row;
};
// kept: the system-info indication under 0x4D, the id these managers see.
constexpr row_change changed[] = {
    {qmi_slice::NAS, 0x4E, "_IND", {0x4D, "QMINAS_SYS_INFO_IND"}},
    {qmi_slice::NAS, 0x100, "_IND", {0x100, "PATHIRO_PACKET_TRANSFER_START_IND"}},
    {qmi_slice::NAS, 0x101, "_IND", {0x101, "PATHIRO_PACKET_TRANSFER_END_IND"}},
};

// The 0x11 client and the services without a slice share the dump's
// catch-all name.
bool legacy_slice_of(uint8_t service, qmi_slice *slice) {
  switch (service) {
    case QMI_SERVICE_WDS: *slice = qmi_slice::WDS; return true;
    case QMI_SERVICE_DMS: *slice = qmi_slice::DMS; return true;
    case QMI_SERVICE_NAS: *slice = qmi_slice::NAS; return true;
    case QMI_SERVICE_WMS: *slice = qmi_slice::WMS; return true;
    case QMI_SERVICE_UIM: *slice = qmi_slice::UIM; return true;
    case QMI_SERVICE_WDA: *slice = qmi_slice::WDA; return true;
    default: return false;
  }
}

struct built_table {
  std::vector<qmi_name_row> rows;
  qmi_name_table table{};

  built_table() {
    table.slice_of = legacy_slice_of;
    for (qmi_slice s : {qmi_slice::CTL, qmi_slice::FLAGS, qmi_slice::DMS, qmi_slice::NAS, qmi_slice::WDS,
                        qmi_slice::WMS, qmi_slice::WDA, qmi_slice::UIM}) {
      size_t n;
      const qmi_name_row *from = qmi_table_slice(&qmi_default_names, s, &n);
      for (size_t i = 0; i < n; i++) {
        qmi_name_row row = from[i];
        bool drop = false;
        for (const row_key &k : dropped) drop |= k.slice == s && k.id == row.id;
        if (drop) continue;
        for (const row_change &c : changed)
          if (c.slice == s && c.id == row.id && strstr(row.name, c.name_part)) row = c.row;
        rows.push_back(row);
        table.slice_sizes[static_cast<size_t>(s)]++;
      }
    }
    table.rows = rows.data();
  }
};

}  // namespace

const qmi_name_table *pathiro_names(void) {
  static const built_table built;
  return &built.table;
}

}  // namespace legacy
