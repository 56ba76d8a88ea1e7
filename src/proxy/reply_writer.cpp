#include "proxy/reply_writer.h"

#include "proxy/conn_io.h"

namespace tarnwick::proxy {

Task<> writeReply(Conn& client, std::string_view reply) {
  const std::error_code ignored = co_await writeAll(client, reply);
  (void)ignored;
}

}  // namespace tarnwick::proxy
