// The registry of status codes in words: one entry per code, in code order.
#include "record_manager/status_text.h"

#include "record_manager/record_manager.h"

namespace {

using S = StatusSubject;

constexpr StatusText STATUS_TEXTS[] = {
    {DUPKEY_ERR, "DUPKEY_ERR", S::index_file, "already holds the key"},
    {KEYREC_ERR, "KEYREC_ERR", S::index_file, "holds the key for another record"},
    {NOKEY_ERR, "NOKEY_ERR", S::index_file, "does not hold the key"},
    {DUPDEL_ERR, "DUPDEL_ERR", S::index_file, "allows duplicates, so a key alone names no entry"},
    {MEM_ERR, "MEM_ERR", S::parameter_file,
     "asks for more buffers, node units or files than fit in memory"},
    {PARM_ERR, "PARM_ERR", S::parameter_file,
     "gives fewer than 3 buffers, fewer than 1 node unit or a negative file count"},
    {IOPEN_ERR, "IOPEN_ERR", S::index_file, "cannot be opened"},
    {DOPEN_ERR, "DOPEN_ERR", S::data_file, "cannot be opened"},
    {IFLAG_ERR, "IFLAG_ERR", S::index_file, "was changed and not closed: its update flag is set"},
    {DFLAG_ERR, "DFLAG_ERR", S::data_file, "was changed and not closed: its update flag is set"},
    {ICREAT_ERR, "ICREAT_ERR", S::index_file, "cannot be created"},
    {DCREAT_ERR, "DCREAT_ERR", S::data_file, "cannot be created"},
    {KMIN_ERR, "KMIN_ERR", S::index_file, "has a key too long for its node size"},
    {RLEN_ERR, "RLEN_ERR", S::data_file, "has a record length below 3"},
    {INUM_ERR, "INUM_ERR", S::index_file, "has a key number outside the set's index files"},
    {DNUM_ERR, "DNUM_ERR", S::data_file, "has a number outside the set's data files"},
    {ICLOSE_ERR, "ICLOSE_ERR", S::index_file, "cannot be closed"},
    {DCLOSE_ERR, "DCLOSE_ERR", S::data_file, "cannot be closed"},
    {INOPEN_ERR, "INOPEN_ERR", S::index_file, "is not open"},
    {DNOPEN_ERR, "DNOPEN_ERR", S::data_file, "is not open"},
    {KRECZ_ERR, "KRECZ_ERR", S::index_file, "was given a key for record number 0"},
    {RECZ_ERR, "RECZ_ERR", S::data_file, "was asked for record number 0"},
    {RECHI_ERR, "RECHI_ERR", S::data_file, "was asked for a record beyond its last one"},
    {NDEL_ERR, "NDEL_ERR", S::data_file, "has a free chain that leads to a record not released"},
    {FREED_ERR, "FREED_ERR", S::data_file, "was asked to release a record twice"},
    {NBUF_ERR, "NBUF_ERR", S::data_file, "was given no record buffer"},
    {LINK_ERR, "LINK_ERR", S::index_file,
     "has links between its nodes that do not agree with its keys"},
    {SEEK_ERR, "SEEK_ERR", S::transfer, "cannot be positioned"},
    {READ_ERR, "READ_ERR", S::transfer, "could not be read in full"},
    {WRITE_ERR, "WRITE_ERR", S::transfer, "could not be written in full"},
    {NSIZE_ERR, "NSIZE_ERR", S::index_file,
     "has a node size larger than the node units of CRV.P allow"},
    {IFULL_ERR, "IFULL_ERR", S::index_file, "has used all 65535 node numbers"},
    {ISIG_ERR, "ISIG_ERR", S::index_file,
     "is not an index file of this record manager: its signature differs"},
    {DSIG_ERR, "DSIG_ERR", S::data_file,
     "is not a data file of this record manager: its signature differs"},
    {KLEN_ERR, "KLEN_ERR", S::index_file, "has a key length outside 1 to 48 bytes"},
    {IOPENED_ERR, "IOPENED_ERR", S::index_file, "is open already"},
    {DOPENED_ERR, "DOPENED_ERR", S::data_file, "is open already"},
    {NOCUR_ERR, "NOCUR_ERR", S::data_file, "has no current record"},
    {NOREC_ERR, "NOREC_ERR", S::data_file, "has no record of that key"},
    {PFOPEN_ERR, "PFOPEN_ERR", S::parameter_file, "cannot be opened"},
    {PFHEAD_ERR, "PFHEAD_ERR", S::parameter_file,
     "does not begin with a header group of 5 numbers"},
    {PFDATA_ERR, "PFDATA_ERR", S::parameter_file, "names more than 10 data files"},
    {PFINDEX_ERR, "PFINDEX_ERR", S::parameter_file, "names more than 20 index files"},
    {PFDLINE_ERR, "PFDLINE_ERR", S::data_group,
     "does not give a name of at most 63 characters and 2 numbers"},
    {PFKEYS_ERR, "PFKEYS_ERR", S::data_group, "gives its data file more than 10 indexes"},
    {PFINUM_ERR, "PFINUM_ERR", S::index_group,
     "gives a key number not below the header's index count"},
    {PFSEGS_ERR, "PFSEGS_ERR", S::index_file, "is given more than 3 key segments in CRV.P"},
    {PFSEG_ERR, "PFSEG_ERR", S::index_file,
     "has a segment group in CRV.P that does not give 2 numbers within the record"},
    {PFILINE_ERR, "PFILINE_ERR", S::index_group,
     "does not give a key number, a name of at most 63 characters and 6 numbers"},
    {LOCKHELD_ERR, "LOCKHELD_ERR", S::none, "a record lock is still held"},
    {LOCKFULL_ERR, "LOCKFULL_ERR", S::none, "all 32 record locks are in use"},
    {DELREC_ERR, "DELREC_ERR", S::data_file, "gave a released record"},
    {KSUM_ERR, "KSUM_ERR", S::index_file,
     "has segment lengths in CRV.P that do not add up to its key length"},
    {MODE_ERR, "MODE_ERR", S::none, "the open mode is neither create nor open"},
    {PFNAME_ERR, "PFNAME_ERR", S::parameter_file,
     "names one file twice: a file can belong to a set only once"},
};

}  // namespace

// The result points into the constant table, and its strings are literals, so it stays valid for
// the whole run and the caller must not free it. The caller has to test for nullptr before reading
// a field.
const StatusText* rm_status_text(int16_t code) {
    // The loop variable must stay a reference: with a copy, &entry would point at a local that is
    // gone after the return. The search compares codes one by one and the first match wins, so the
    // lookup does not depend on the rows' order, but a second row for the same code would never be
    // found.
    for (const StatusText& entry : STATUS_TEXTS)
        if (entry.code == code) return &entry;
    // A status constant that is added without a row in the table ends here too.
    return nullptr;
}

// The answer comes from a fixed list and not from the table, whose subjects cannot give it:
// IOPEN_ERR and INOPEN_ERR both concern an index file, yet only the first is a failed open. A new
// open or create code must be added here as well as to the table.
bool rm_status_is_open_failure(int16_t code) {
    // Index and data files each have an open and a create code, while the parameter file has only
    // an open code. PFHEAD_ERR gives false because it concerns the file's contents, and so do the
    // transfer codes SEEK_ERR, READ_ERR and WRITE_ERR. A code without a table row also gives
    // false.
    return code == IOPEN_ERR || code == DOPEN_ERR || code == ICREAT_ERR || code == DCREAT_ERR ||
           code == PFOPEN_ERR;
}
