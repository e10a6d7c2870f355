# make setup | build | test | run   (build output in build/, the app is build/bin/olv-tramel)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup build test run bench clean

setup:
	bash scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure --timeout 600

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display: run it as 'xvfb-run -a make run' (or start build/bin/olv-tramel under xvfb-run -a)"; exit 1; fi
	$(BUILD)/bin/olv-tramel

bench: build
	$(BUILD)/bin/docstore_bench
	$(BUILD)/bin/olv_dashboard_proto_codec_bench
	$(BUILD)/bin/olv_dashboard_transport_echo_bench
	$(BUILD)/bin/dashboard_db_bench
	$(BUILD)/bin/dashboard_accounts_bench
	$(BUILD)/bin/dashboard_resources_bench
	$(BUILD)/bin/dashboard_files_bench
	$(BUILD)/bin/dashboard_upload_chunk_bench
	$(BUILD)/bin/dashboard_add_tool_bench
	$(BUILD)/bin/http_download_bench
	$(BUILD)/bin/thread_list_bench
	$(BUILD)/bin/read_document_bench
	$(BUILD)/bin/vector_db_bench
	$(BUILD)/bin/stream_chat_bench
	$(BUILD)/bin/first_token_bench
	$(BUILD)/bin/extension_install_bench
	$(BUILD)/bin/model_engine_stream_bench
	$(BUILD)/bin/model_server_load_bench
	$(BUILD)/bin/dashboard_upload_bench
	$(BUILD)/bin/dashboard_list_json_bench
	$(BUILD)/bin/dashboard_add_tool_command_bench
	$(BUILD)/bin/document_bench
	$(BUILD)/bin/docx_layout_bench
	$(BUILD)/bin/quillet_bench
	$(BUILD)/bin/kavlo_onboarding_bench
	$(BUILD)/bin/extension_server_bench
	$(BUILD)/bin/extension_native_bench
	$(BUILD)/bin/extension_upload_bench
	$(BUILD)/bin/web_tools_bench
	$(BUILD)/bin/hub_listing_bench
	$(BUILD)/bin/s3_upload_bench
	$(BUILD)/bin/local_artifact_server_bench
	$(BUILD)/bin/ocr_pages_bench
	$(BUILD)/bin/extension_storage_bench
	$(BUILD)/bin/dashboard_snapshot_bench
	$(BUILD)/bin/dashboard_synced_state_bench
	$(BUILD)/bin/dashboard_load_bench
	$(BUILD)/bin/dashboard_overload_bench

clean:
	rm -rf $(BUILD)
