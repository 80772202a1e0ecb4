// stream_reader.h: what is in the stream of rows, as whoever reads it gets it.
#ifndef DCH_TESTKIT_STREAM_READER_H
#define DCH_TESTKIT_STREAM_READER_H

#include <cstddef>
#include <string>
#include <vector>

namespace dch::testkit {

struct StreamedRow {
  std::string subject;
  std::string id;      // Nats-Msg-Id
  std::string header;  // Zord-Row
  std::string message;
};

// All of them from the first, once there are that many at least. `url` is of any server of the
// cluster, and may hold a user: nats://NAME:PASSWORD@HOST:PORT. Throws std::runtime_error when they
// are not there in time.
std::vector<StreamedRow> readStream(const std::string& url, std::size_t atLeast);

}  // namespace dch::testkit

#endif  // DCH_TESTKIT_STREAM_READER_H
