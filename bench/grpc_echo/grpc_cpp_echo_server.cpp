// The Echo of the dashboard service on Debian's gRPC C++, for comparison:
// the callback API's unary handler over the code protoc and the gRPC plugin
// generate from olv_dashboard.proto. Prints "listening <port>", serves until
// SIGTERM.
//
// With a file argument it also answers UploadChunk by appending the chunk to
// that file (nothing else: the floor an upload over gRPC C++ costs), and takes
// requests of up to 64 MiB.
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "olv_dashboard.grpc.pb.h"

namespace {

class EchoService final : public olv_dashboard::Dashboard::CallbackService {
  grpc::ServerUnaryReactor* Echo(grpc::CallbackServerContext* context, const olv_dashboard::EchoObj* request,
                                 olv_dashboard::StandardReply* reply) override {
    reply->set_result(request->msg());
    reply->set_status("ok");
    auto* reactor = context->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }

 public:
  std::string append_to;

 private:
  std::mutex mutex_;
  std::uint64_t received_ = 0;

  grpc::ServerUnaryReactor* UploadChunk(grpc::CallbackServerContext* context, const olv_dashboard::UploadChunkObj* request,
                                        olv_dashboard::UploadChunkReply* reply) override {
    auto* reactor = context->DefaultReactor();
    if (append_to.empty()) {
      reactor->Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no file to append to"));
      return reactor;
    }
    {
      std::lock_guard lock(mutex_);
      std::ofstream out(append_to, std::ios::binary | std::ios::app);
      out.write(request->chunk_data().data(), static_cast<std::streamsize>(request->chunk_data().size()));
      received_ += request->chunk_data().size();
      reply->set_bytes_received(received_);
    }
    reply->set_result("ok");
    reply->set_status("chunk uploaded");
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  EchoService service;
  if (argc > 1) service.append_to = argv[1];
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  builder.SetMaxReceiveMessageSize(64 * 1024 * 1024);
  auto server = builder.BuildAndStart();
  if (!server || port == 0) return 1;
  std::printf("listening %d\n", port);
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  server->Shutdown();
  return 0;
}
