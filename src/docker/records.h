// The mapping of the Engine API's JSON documents onto the records the views
// show: a container summary (from the container list) onto a Container, and
// one statistics sample onto a container's ContainerStats.
//
// The documents come from a daemon on another host, so these functions
// trust no field: a missing field, a null, a value of another type or a
// number out of its range reads as the field's zero value, and nothing is
// thrown. Pure functions, thread-safe.
#pragma once

#include <string_view>

#include "core/json_codec.h"
#include "docker/models.h"

namespace korvane::docker {

// The container of one entry of the container list: the first 12
// characters of "Id" (all of a shorter one), the first of "Names" with one
// leading "/" removed ("" without names), "Image", "State", "Status",
// "Ports" in the daemon's order, "Created" and "Command".
Container ContainerFromSummary(const core::Json& summary);

// The resource use in one statistics sample of container `id`, every value
// rounded to one decimal (halves away from zero):
// - CPU: the change of the container's CPU time over the change of the
//   system's, times the CPU count ("online_cpus", or the number of per-CPU
//   counters when that is 0), times 100; 0 unless both changes are positive
//   and the count is not 0. Relative to one CPU, so it can exceed 100.
// - memory: the usage less the page cache ("cache" among the memory stats)
//   when the cache is not larger than the usage, else the usage; and the
//   limit. In MiB.
// - network: received and sent bytes summed over all interfaces since the
//   container started, in MiB.
ContainerStats ComputeStats(std::string_view id, const core::Json& sample);

// Round half away from zero to one decimal: round(value × 10) ÷ 10.
double RoundToTenth(double value);

}  // namespace korvane::docker
