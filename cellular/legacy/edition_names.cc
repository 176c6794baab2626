// The message names of the drelko and sovan dumps: pathiro's table without
// the auto-connect rows (199 rows), with each edition's names for NAS 0x100
// and 0x101.
#include <stddef.h>

#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy_editions.h"
#include "cellular/legacy/legacy_qmi.h"

namespace legacy {

namespace {

// Must equal the length of slice_sizes in qmi_name_table.
constexpr size_t SLICES = 10;

struct edition_names {
  qmi_name_row rows[256];
  qmi_name_table table;
};

void derive(edition_names *d, const char *start_name, const char *end_name) {
  const qmi_name_table &base = *pathiro_names();
  // Copies slice_of along with the sizes; rows must then point at the edition's own copy.
  d->table = base;
  d->table.rows = d->rows;
  size_t at = 0, out = 0;
  for (size_t slice = 0; slice < SLICES; slice++) {
    size_t kept = 0;
    for (size_t i = 0; i < base.slice_sizes[slice] && out < sizeof(d->rows) / sizeof(d->rows[0]); i++) {
      qmi_name_row r = base.rows[at + i];
      // A dropped row is not counted in kept, so the slice sizes still add up to the rows written.
      if (slice == static_cast<size_t>(qmi_slice::WDS) && r.id == 0x51) continue;
      if (slice == static_cast<size_t>(qmi_slice::NAS) && r.id == 0x100) r.name = start_name;
      if (slice == static_cast<size_t>(qmi_slice::NAS) && r.id == 0x101) r.name = end_name;
      d->rows[out++] = r;
      kept++;
    }
    // Steps by the base table's size, not by kept: with 10 rows and 2 dropped, the next slice
    // still starts 10 rows on.
    at += base.slice_sizes[slice];
    d->table.slice_sizes[slice] = kept;
  }
}

}  // namespace

// Built once, on the first call. The table points into the static object's own rows, so those must
// live as long as the table is in use.
const qmi_name_table *drelko_names(void) {
  static edition_names d;
  static bool made = (derive(&d, "PACKET_TRANSFER_START_IND", "PACKET_TRANSFER_END_IND"), true);
  (void)made;
  return &d.table;
}

const qmi_name_table *sovan_names(void) {
  static edition_names d;
  static bool made = (derive(&d, "SOVAN_PACKET_TRANSFER_START_IND", "SOVAN_PACKET_TRANSFER_END_IND"), true);
  (void)made;
  return &d.table;
}

void drelko_install_names(void) { qmi_set_name_table(drelko_names()); }
void sovan_install_names(void) { qmi_set_name_table(sovan_names()); }

}  // namespace legacy
