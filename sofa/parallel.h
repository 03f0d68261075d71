// Independent pieces of the import's work spread over the processors this
// process may run on.
#ifndef PAVISTO_TOOLS_IMPORTER_PARALLEL_H
#define PAVISTO_TOOLS_IMPORTER_PARALLEL_H

#include <cstddef>
#include <functional>

namespace importer {

// Calls work(i) once for every i in 0..count-1, on up to eight threads (as
// many as the processors this process may use). Each call must write only
// its own results: the outcome is then the same as one thread's, bit for
// bit. An exception thrown by a call is thrown again here once every thread
// has finished.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace importer

#endif
