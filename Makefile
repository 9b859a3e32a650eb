# make        builds and lays out dist/ (nothing is installed or started)
# make run    installs what is missing, builds, and starts the system with sample data
# make test   installs what is missing, checks the format (format-check), builds, and runs every test
# make test-sanitize  the same in build-asan/, every target built with the address and undefined-behaviour
#                     sanitizers (QUORLAN_SANITIZE); a sanitizer report fails the run
# make format formats the sources as .clang-format says
# make fuzz   builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default 60)
# WERROR=ON   (with build, run or test) makes every compiler warning an error, as CI builds
BUILD ?= build
SANITIZE_BUILD ?= build-asan
SANITIZERS ?= address,undefined
JOBS ?= $(shell nproc)

.PHONY: all build deps run test test-sanitize fuzz clean format format-check

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: $(BUILD)/build.ninja
ifneq ($(WERROR),)
	cmake -S . -B $(BUILD) -DQUORLAN_WERROR=$(WERROR) >/dev/null
endif
	cmake --build $(BUILD) -j $(JOBS)
	@ln -sfn $(BUILD)/dist dist

deps:
	bash scripts/install-deps.sh

run: deps build
	bash scripts/run.sh

test: deps format-check build
	bash scripts/test.sh $(BUILD)

$(SANITIZE_BUILD)/build.ninja:
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DQUORLAN_SANITIZE=$(SANITIZERS)

test-sanitize: deps $(SANITIZE_BUILD)/build.ninja
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	TEST_JOBS=$$(( $$(nproc) / 2 + 1 )) bash scripts/test.sh $(SANITIZE_BUILD) # each process is slower and larger

SOURCES = git ls-files -z -- 'src/*.cpp' 'src/*.h' 'src/*.c' 'tests/*.cpp' 'tests/*.h' 'tests/*.c' 'bench/*.cpp' 'bench/*.h'
format:
	$(SOURCES) | xargs -0 clang-format -i

format-check:
	$(SOURCES) | xargs -0 clang-format --dry-run --Werror

FUZZ_SECONDS ?= 60
fuzz:
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-fuzz dist
