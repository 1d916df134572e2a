# Two commands do everything on a fresh Debian 12 machine:
#   make run    install what is missing, build, lay out build/Lexorin/ and start the program
#   make test   the same set-up, then the whole test suite headless
#   make server build, then start the vendor web server on 127.0.0.1:8080 with build/server-data/
#   make deb    build, then the Debian packages lexorin and lexorin-server into build/deb/
#   make lint-deb  lintian, desktop-file-validate and appstreamcli on what make deb made
#   make desktop-integration  lexorin:// links (and editors' look-ups through them) open this build
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: deps configure build run test sanitize fuzz server deb lint-deb upgrade-package desktop-integration clean

deps:
	bash scripts/install-deps

# ccache, when present, serves rebuilds of unchanged sources.
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE))
# Paths inside the checkout are hashed relative to it, so another clone reuses the cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(LAUNCHER)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/Lexorin/lexorin

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QTWEBENGINE_DISABLE_SANDBOX=1 \
		ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/.
sanitize:
	bash scripts/sanitize

# Every fuzz target for FUZZ_SECONDS (default 60) each, in build-fuzz/.
fuzz:
	bash scripts/fuzz
# The packages are made from the build tree just brought up to date (debian/rules installs it
# with `cmake --install`): nothing is compiled twice.
DEB_VERSION = $(shell dpkg-parsechangelog -S Version)
DEB_ARCH = $(shell dpkg-architecture -q DEB_HOST_ARCH)
DEB_OUT = $(BUILD)/deb/lexorin_$(DEB_VERSION)_$(DEB_ARCH)
deb: build
	rm -rf $(BUILD)/deb
	mkdir -p $(BUILD)/deb
	BUILD=$(BUILD) dpkg-buildpackage -b -us -uc \
		--buildinfo-file=$(DEB_OUT).buildinfo --buildinfo-option=-u$(BUILD)/deb \
		--changes-file=$(DEB_OUT).changes --changes-option=-u$(BUILD)/deb

lint-deb:
	lintian --fail-on error --info $(BUILD)/deb/*.deb
	desktop-file-validate dist/*.desktop
	appstreamcli validate --no-net dist/*.metainfo.xml

# Registers build/Lexorin/lexorin for the current user as the handler of lexorin:// links.
desktop-integration: build
	bash scripts/desktop-integration $(BUILD)

server: build
	$(BUILD)/bin/lexorin-server --data $(BUILD)/server-data --listen 127.0.0.1:8080

# An upgrade package of the files under DIR, announced as VERSION and signed with the vendor's
# private key KEY (kept outside the repository; `build/bin/lexorin-pack keygen KEY` makes a pair).
# Puts lexorin-VERSION.lxup and tmylib.inf into OUT, to be copied to the server's www/myup/.
KEY ?= $(HOME)/.config/lexorin/upgrade-signing.pem
OUT ?= $(BUILD)/upgrade
upgrade-package: build
	@test -n "$(DIR)" -a -n "$(VERSION)" || { echo "usage: make upgrade-package DIR=folder VERSION=5.1 [KEY=private.pem] [OUT=folder]"; exit 2; }
	mkdir -p $(OUT)
	$(BUILD)/bin/lexorin-pack pack $(DIR) $(OUT)/lexorin-$(VERSION).lxup
	$(BUILD)/bin/lexorin-pack sign $(OUT)/lexorin-$(VERSION).lxup $(KEY) $(VERSION) /myup/lexorin-$(VERSION).lxup > $(OUT)/tmylib.inf.new
	mv $(OUT)/tmylib.inf.new $(OUT)/tmylib.inf

clean:
	rm -rf $(BUILD) build-asan build-fuzz
