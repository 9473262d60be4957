// Rust's std::process::Command::output() side of bench/runner_bench.sh (see runner_driver.cpp).
use std::env;
use std::process::{exit, Command};

fn main() {
    let args: Vec<String> = env::args().collect();
    match (args.get(1).map(String::as_str), args.len()) {
        (Some("spawn"), 4) => {
            let count: u64 = args[2].parse().expect("count");
            for _ in 0..count {
                let output = Command::new(&args[3]).output().expect("spawn");
                assert!(output.status.success());
            }
        }
        (Some("drain"), 4) => {
            let output = Command::new(&args[2]).arg(&args[3]).output().expect("spawn");
            assert!(output.status.success());
            println!("kept {} + {} bytes", output.stdout.len(), output.stderr.len());
        }
        _ => {
            eprintln!("usage: runner_driver spawn N PROGRAM | drain PROGRAM ARG");
            exit(2);
        }
    }
}
