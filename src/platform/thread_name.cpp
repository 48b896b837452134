#include "platform/thread_name.h"

#include <pthread.h>

namespace quillfen {

// The one failure, a name over the kernel's bound, cannot pass NameThisThread's check; a
// thread left unnamed would still work, so nothing is raised.
void detail::SetThreadName(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace quillfen
