// The Echo of the dashboard service on Debian's gRPC C++, for comparison:
// the callback API's unary handler over the code protoc and the gRPC plugin
// generate from olv_dashboard.proto. Prints "listening <port>", serves until
// SIGTERM.
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <cstdio>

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
};

}  // namespace

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  EchoService service;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  if (!server || port == 0) return 1;
  std::printf("listening %d\n", port);
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  server->Shutdown();
  return 0;
}
