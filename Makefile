# The two commands: `make run` starts the portal in run/, `make test` runs every suite.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target orvana-portal
	@mkdir -p run
	@test -f run/config.json || printf '{\n  "port": "8090",\n  "dbEngine": "sqlite"\n}\n' > run/config.json
	cd run && exec ../$(BUILD)/orvana-portal

test: build
	scripts/with-test-services ctest --test-dir $(BUILD) --output-on-failure --timeout 1200

# The portal and the Google Benchmark programs only (PORTAL_BENCH keeps them out of "all").
bench: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPORTAL_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target orvana-portal storage_bench bcrypt_rate
	bench/run-all.sh $(BUILD)

clean:
	rm -rf $(BUILD)
