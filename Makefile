# Two commands do everything on a fresh Debian 12 machine:
#   make run    install what is missing, build, lay out build/Lexorin/ and start the program
#   make test   the same set-up, then the whole test suite headless
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: deps configure build run test clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	QTWEBENGINE_DISABLE_SANDBOX=1 $(BUILD)/Lexorin/lexorin

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QTWEBENGINE_DISABLE_SANDBOX=1 \
		ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
