# Two commands do everything on a fresh Debian 12 machine:
#   make run    install what is missing, build, lay out build/Lexorin/ and start the program
#   make test   the same set-up, then the whole test suite headless
#   make server build, then start the vendor web server on 127.0.0.1:8080 with build/server-data/
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: deps configure build run test clean server

deps:
	bash scripts/install-deps

# ccache, when present, serves rebuilds of unchanged sources.
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE))

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(LAUNCHER)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/Lexorin/lexorin

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QTWEBENGINE_DISABLE_SANDBOX=1 \
		ctest --output-on-failure -j $(JOBS)

server: build
	$(BUILD)/bin/lexorin-server --data $(BUILD)/server-data --listen 127.0.0.1:8080

clean:
	rm -rf $(BUILD)
