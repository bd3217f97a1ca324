/*
 * The --version text of the firmware executable and the host tools: the program's name, then the
 * fields of the version record the firmware of this build carries, one "key: value" line each. The
 * commit is the record's short hash of the source tree's HEAD at build time.
 */
#ifndef VEXA_VERSION_TEXT_H
#define VEXA_VERSION_TEXT_H

#include <string>

namespace vexa_sim {

/* The whole text, ending in a newline. Any thread. */
std::string version_text(const char* program);

}  // namespace vexa_sim

#endif
