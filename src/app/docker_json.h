// JSON forms of the Docker records as they cross the bridge (found by
// argument-dependent lookup, so they live in the records' namespace), and
// the values of the Docker service's events.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "core/json_codec.h"
#include "docker/models.h"
#include "docker/service.h"

namespace korvane::docker {

// {"available","serverVersion","os","arch","error"}, empty texts left out.
core::Json Encode(const Info& v);
// {"ip" (left out when empty),"privatePort","publicPort" (left out when 0),"type"}
core::Json Encode(const Port& v);
// {"id","name","image","state","status","ports","createdAt","command"}
core::Json Encode(const Container& v);
// {"id","cpu","memMB","memLimitMB","netRxMB","netTxMB"}
core::Json Encode(const ContainerStats& v);
// An event's values: none, or the one value it carries.
std::vector<nlohmann::ordered_json> EventValues(const EventData& data);

}  // namespace korvane::docker
