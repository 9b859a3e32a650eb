# make        builds and lays out dist/ (nothing is installed or started)
# make run    installs what is missing, builds, and starts the system with sample data
# make test   installs what is missing, builds, and runs every test
# make fuzz   builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default 60)
# WERROR=ON   (with build, run or test) makes every compiler warning an error, as CI builds
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build deps run test fuzz clean format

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

test: deps build
	bash scripts/test.sh $(BUILD)

format:
	find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format -i

FUZZ_SECONDS ?= 60
fuzz:
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-fuzz dist
