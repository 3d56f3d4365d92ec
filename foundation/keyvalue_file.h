// The key/value element file: lines of <key>value</key>, keys in ascending byte order.
#pragma once

#include "foundation/vxhash.h"
#include "foundation/vxval.h"

// 1 on success; 0 with the reason in the container's error text.
int read_key_value_file(vxval& path, vxcgi* container);
// 1 on success, 0 when the file cannot be written. The old file is replaced atomically.
int write_key_value_file(vxval& path, vxhash_array& values);
