// The host's arrays, as MATLAB keeps them: the one model behind both of our
// stand-ins for a host, the in-process test host (testhost.h) and the Wine
// test's libmx.dll (tests/wine/). It holds the array itself, the matrix
// operations the module imports (mx*, defined here with C linkage), and the
// host's books: the arrays the module made and not yet released, the
// strings it was handed, the failures to act out, and what the module did
// that the host would not take. It plays the rule of one host for the
// strings it hands out (Rule): what becomes of a copy the module did not
// free is decided here, for both stand-ins; the rest of a call's end is the
// stand-in's part.
#ifndef NORVANE_TESTS_TESTHOST_ARRAYS_H
#define NORVANE_TESTS_TESTHOST_ARRAYS_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/mex.h"

struct mxArray_tag {
  enum class Class { Char, Double, Int16, Int32, Uint32, Struct, Cell };
  Class type = Class::Double;
  int64_t rows = 0;
  int64_t columns = 0;
  // Column-major elements; a char is two bytes, as MATLAB's are.
  std::vector<uint8_t> storage;
  bool madeByModule = false;
  // Struct: the field names, and for element e the value of field f at
  // e * fields.size() + f. Cell: the cells. Null until set.
  std::vector<std::string> fields;
  std::vector<mxArray_tag*> members;
  bool contained = false;  // set into a struct or cell
  bool complex = false;    // a complex array of a test's making (MATLAB has them)
};

namespace Arrays {

using Class = mxArray_tag::Class;

// Host failures to act out, for the module's handling of them.
struct Faults {
  bool noText = false;      // mxArrayToString yields null
  bool noMatrix = false;    // mxCreateDoubleMatrix yields null
  bool noData = false;      // mxGetData yields null
  bool noElements = false;  // mxGetPr yields null
  // The n-th array made in a call (counting from 0, every constructor
  // alike) yields null; -1 for none.
  int failCreation = -1;
  // Every array constructor throws std::bad_alloc, as Octave's do when
  // memory runs out.
  bool throwOnCreation = false;
};

// Host-side checks whose cost grows with the data. Benchmarks turn them off
// so that a call costs what it would in a real host.
struct Checks {
  bool unwrittenElements = true;  // poison new double matrices, to find unwritten elements
  // Result slots a call may fill: the module's first commands fill one at
  // most; the typed commands give an outcome in a second when asked.
  size_t filledSlots = 1;
};

// How the host treats a string it handed out (mxArrayToString) that the
// module has not freed (mxFree) when the call ends: MATLAB reclaims it;
// GNU Octave keeps it for the life of the process, a leak. Freeing what the
// host never handed out, or freeing twice, is refused under either rule.
enum class Rule { Matlab, Octave };
// The rule a process starts with: NORVANE_TEST_HOST_RULE (matlab or octave)
// when set, otherwise that of the host the module is built for.
Rule InitialRule();

struct Books {
  std::set<mxArray*> made;     // by the module's constructors, not yet released
  std::vector<char*> strings;  // handed out by mxArrayToString in this call, not yet freed
  // Left unfreed under Octave's rule and kept, as it keeps them, until the
  // process ends (when the books go, they go).
  std::vector<char*> kept;
  Rule rule = InitialRule();
  int creations = 0;     // arrays made in this call
  bool refused = false;  // a constructor, or a matrix's data, yielded null in this call
  std::vector<std::string> problems;
  Faults faults;
  Checks checks;

  Books() = default;
  Books(const Books&) = delete;
  Books& operator=(const Books&) = delete;
  ~Books();
};
Books& TheBooks();

// A call starts: nothing made in it, nothing refused, no problem noted.
void BeginCall();
// The end of a call for the strings handed out in it and not freed: under
// MATLAB's rule they are reclaimed; under Octave's they are kept and noted
// as a problem ("mxArrayToString copies never freed, which GNU Octave
// keeps: N"). Returns how many there were, whichever the rule.
size_t ReclaimStrings();

// An array the host makes itself (a call's argument), on no books: its
// maker owns it. rows < 0: a column of all the elements.
mxArray* MakeArgument(Class type, const void* elements, size_t bytes, size_t elementBytes,
                      int64_t rows, int64_t columns);
mxArray* MakeText(const std::string& text);

// The first element of a double matrix of the module's that still holds
// the poison it was made with; -1 when all were written or the check is off.
int64_t UnwrittenElement(const mxArray* array);

// Destroys a matrix the module made and what was set into it, and takes
// them off the books.
void Destroy(mxArray* array);

// Reading an array: its class as an mxClassID, the value of a struct's
// field at element index, a cell (null when there is no such field or cell
// or it was never set), the text of a char array ("" for anything else).
mxClassID ClassOf(const mxArray* array);
const mxArray* Field(const mxArray* array, const std::string& name, size_t index);
const mxArray* Cell(const mxArray* array, size_t index);
std::string TextOf(const mxArray* array);

}  // namespace Arrays

#endif  // NORVANE_TESTS_TESTHOST_ARRAYS_H
