#pragma once

#include <cstdio>
#include <memory>

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

// A stdio file closed by the scope that holds it; a caller that needs to know
// whether the close flushed releases it and closes it itself.
using CFile = std::unique_ptr<FILE, FileClose>;
