// Reads back, with libzip, an archive the engine wrote for one attachment.
#pragma once

#include <gtest/gtest.h>

#include <zip.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The one entry of an archive: its name and its bytes.
inline std::pair<std::string, std::vector<uint8_t>> UnzipSoleEntry(const std::vector<uint8_t>& archive) {
  std::pair<std::string, std::vector<uint8_t>> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!zip) {
    if (source) zip_source_free(source);
    ADD_FAILURE() << "not an archive";
    return out;
  }
  EXPECT_EQ(zip_get_num_entries(zip, 0), 1);
  zip_stat_t stat;
  if (zip_stat_index(zip, 0, 0, &stat) == 0) {
    out.first = stat.name;
    out.second.resize(stat.size);
    zip_file_t* file = zip_fopen_index(zip, 0, 0);
    if (file) {
      EXPECT_EQ(zip_fread(file, out.second.data(), stat.size), static_cast<zip_int64_t>(stat.size));
      zip_fclose(file);
    }
  }
  zip_close(zip);
  return out;
}
