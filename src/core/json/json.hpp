// The record layer: strict readers and pretty/compact writers for records.
#pragma once

#include "core/json/codec.hpp"
#include "core/json/document.hpp"
#include "core/json/writer.hpp"
