# The two commands of the README, plus the pieces they are made of.
PRESET ?= sim
JOBS ?= $(shell nproc)

.PHONY: all bootstrap configure build test test-asan stress cross fuzz format format-check graph run clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# Every test of one preset (PRESET=sim-asan for the sanitizer build), two of ctest's slots a core: a
# test in virtual time takes two, one of the firmware executable in real time one (CMakeLists.txt).
test: build
	@ctest --preset $(PRESET) -j $$(( 2 * $(JOBS) ))

test-asan:
	@$(MAKE) --no-print-directory test PRESET=sim-asan

# The system tests more at once than cores, each run under a jitter seed of its own (scripts/stress):
# STRESS="--minutes 30" or "--rounds 5" says how long, "-R REGEX" which tests.
STRESS ?= --rounds 1
stress: build
	@scripts/stress --preset $(PRESET) $(STRESS)

# The firmware's objects for the chip (the cross preset), then its size and stack reports; the stack
# report sets the figures of a built sim preset beside its own.
cross: bootstrap
	@cmake --preset cross >/dev/null
	@cmake --build --preset cross -j $(JOBS)
	@scripts/cross_report

# Every fuzz target for FUZZ_SECONDS each, built in the clang sanitizer build, sim-asan (scripts/fuzz).
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) scripts/fuzz

# Our sources formatted with the repository's .clang-format; format-check only lists what differs.
format: bootstrap
	@scripts/format

format-check: bootstrap
	@scripts/format --check

# Every library by layer with the libraries it links, as the configuration checked them (README, Layout).
graph: configure
	@cat build/$(PRESET)/library_graph.txt

# Configured once; the build itself configures again when a list file changes.
build/$(PRESET)/CMakeCache.txt:
	@$(MAKE) --no-print-directory configure

# Builds only the three programs it runs. PANEL=1 also serves the front panel console (`make panel` in a
# second terminal opens it); ARGS="..." are further options of the firmware (build/sim/firmware --help).
run: bootstrap build/$(PRESET)/CMakeCache.txt
	@cmake --build --preset $(PRESET) -j $(JOBS) --target firmware intercom-host panel-console
	@scripts/run $(ARGS)

panel:
	@build/$(PRESET)/panel-console build/$(PRESET)/state/panel.sock

clean:
	rm -rf build
