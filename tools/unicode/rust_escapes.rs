// Prints, as C++ ranges, the scalar values Rust's Debug for str writes as \u{hex}. Run by
// `tools/unicode/generate.py --rust`. Stops with a message if a character's form depends on where
// it stands in the string, or if a character is escaped in a form other than the six short ones
// and \u{hex}: the quoted form's rule would then need more than a table.
fn debug_inner(text: &str) -> String {
    let debug = format!("{:?}", text);
    debug[1..debug.len() - 1].to_string()
}

fn main() {
    let short = ["\\0", "\\t", "\\n", "\\r", "\\\"", "\\\\"];
    let mut ranges: Vec<(u32, u32)> = Vec::new();
    for code_point in 0u32..=0x10FFFF {
        let Some(c) = char::from_u32(code_point) else { continue };
        let alone = debug_inner(&c.to_string());
        let between = debug_inner(&format!("a{}{}b", c, c));
        assert_eq!(format!("a{}{}b", alone, alone), between, "U+{:04X} depends on its place", code_point);
        if alone == c.to_string() {
            continue;
        }
        if alone != format!("\\u{{{:x}}}", code_point) {
            assert!(short.contains(&alone.as_str()), "U+{:04X} escaped as {}", code_point, alone);
            continue;
        }
        match ranges.last_mut() {
            Some(range) if range.1 + 1 == code_point => range.1 = code_point,
            _ => ranges.push((code_point, code_point)),
        }
    }
    let (major, minor, update) = char::UNICODE_VERSION;
    println!("inline constexpr std::string_view kRustUnicodeVersion = \"{}.{}.{}\";", major, minor, update);
    println!("inline constexpr CodePointRange kRustEscapedRanges[] = {{");
    for line in ranges.chunks(4) {
        let items: Vec<String> = line.iter().map(|(a, b)| format!("{{0x{:X}, 0x{:X}}},", a, b)).collect();
        println!("    {}", items.join(" "));
    }
    println!("}};");
}
