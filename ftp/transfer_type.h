// The transfer types shared by the rule resolver, the control connection and the queue.
#pragma once

#include <cstdint>

constexpr uint32_t TRANSFER_BINARY = 0;
constexpr uint32_t TRANSFER_ASCII = 1;
