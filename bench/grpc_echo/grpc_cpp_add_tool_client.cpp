// AddTool calls of Debian's gRPC C++ client, one at a time, for comparison
// with the add_tool command:
//
//   grpc_cpp_add_tool_client PORT COUNT
//
// Sends COUNT calls after 200 unmeasured ones, each with its authorization
// metadata, and prints the microseconds of each, one a line.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "olv_dashboard.grpc.pb.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT COUNT\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[2]);
  auto channel = grpc::CreateChannel(std::string("127.0.0.1:") + argv[1], grpc::InsecureChannelCredentials());
  auto stub = olv_dashboard::Dashboard::NewStub(channel);
  olv_dashboard::AddToolObj request;
  request.set_workspace_id("w1");
  auto* tool = request.mutable_tool();
  tool->set_name("Search");
  tool->set_description("Finds pages");
  tool->set_tool_type("web");
  tool->set_config_json("{\"engine\":\"local\"}");
  std::vector<double> us;
  for (int i = 0; i < count + 200; ++i) {
    const auto start = std::chrono::steady_clock::now();
    grpc::ClientContext context;
    context.AddMetadata("authorization", "bench-token");
    olv_dashboard::ObjectAddedReply reply;
    grpc::Status status = stub->AddTool(&context, request, &reply);
    if (!status.ok()) {
      std::fprintf(stderr, "AddTool failed: %s\n", status.error_message().c_str());
      return 1;
    }
    if (i >= 200)
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  for (double t : us) std::printf("%.1f\n", t);
  return 0;
}
