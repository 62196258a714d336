// term_input.hpp - what a terminal sends, told apart: keys (with the whole of their escape
// sequences) and the answers a terminal gives to the queries this program sends, which are
// no key and are dropped.
#pragma once
#include <cstddef>

// What a read of the terminal found.
enum input_kind {
    input_gone,      // the terminal is at its end or gone
    input_key,       // a key, taken whole
    input_answers,   // answers to queries only, dropped
};
// Reads what fd (ready for reading) has sent: a key with the whole of its sequence, or
// one or more answers to queries. *da is set when the answers included a Primary Device
// Attributes report (ESC [ ? ... c), which ends every round of queries. A sequence cut
// short waits a few tens of milliseconds for its next byte; whatever else arrives with a
// key within that time belongs to it and is dropped too.
input_kind key_take(int fd, bool* da);

// How the bytes b[0..n) begin: the length of the first unit (a key or an answer), 0 when
// more bytes are needed to tell. *answer says whether the unit is an answer to a query,
// *da whether it is a device attributes report. With complete set, whatever is there is
// taken as it stands (a lone ESC is the Escape key). For key_take and its tests.
std::size_t key_unit(const char* b, std::size_t n, bool complete, bool* answer, bool* da);
