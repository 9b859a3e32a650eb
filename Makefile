# make        builds and lays out dist/ (nothing is installed or started)
# make run    installs what is missing, builds, and starts the system with sample data
# make test   installs what is missing, builds, and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build deps run test clean format

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: $(BUILD)/build.ninja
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

clean:
	rm -rf $(BUILD) dist
