class Tarnwick < Formula
  desc "Local proxy that tunnels traffic through exit IPs in a chosen country"
  homepage "https://tarnwick.com"
  # The release step fills in the archive of the tagged source and its checksum.
  url "https://tarnwick.com/download/tarnwick-0.1.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"

  depends_on "asio" => :build
  depends_on "cli11" => :build
  depends_on "cmake" => :build
  depends_on "cpp-httplib" => :build
  depends_on "ninja" => :build
  depends_on "nlohmann-json" => :build
  depends_on "pkgconf" => :build
  depends_on "tl-expected" => :build
  depends_on "curl"
  depends_on "fmt"
  depends_on "openssl@3"
  depends_on "tomlplusplus"

  # The unit tests stay off (TARNWICK_TESTS), so googletest is not needed; only the program and
  # the completions and manual page it prints are built and installed.
  def install
    args = %W[
      -DTARNWICK_TESTS=OFF
      -DTARNWICK_BUILD_VERSION=#{version}
      -DTARNWICK_INSTALL_METHOD=brew
      -DTARNWICK_BASH_COMPLETION_DIR=#{bash_completion}
    ]
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja", *args, *std_cmake_args
    system "cmake", "--build", "build", "--target", "tarnwick", "tarnwick_docs"
    system "cmake", "--install", "build"
  end

  test do
    assert_equal "tarnwick #{version}", shell_output("#{bin}/tarnwick --version").strip

    assert_path_exists bash_completion/"tarnwick"
    assert_path_exists zsh_completion/"_tarnwick"
    assert_path_exists fish_completion/"tarnwick.fish"
    assert_path_exists man1/"tarnwick.1"
    assert_equal shell_output("#{bin}/tarnwick completion zsh --skip-version-check"),
                 (zsh_completion/"_tarnwick").read

    # No key configured: refused before any network call, in one line, with status 1.
    ENV["TARNWICK_HOME"] = testpath/"home"
    output = shell_output("#{bin}/tarnwick balance --skip-version-check 2>&1", 1)
    assert_match "Not authenticated", output
  end
end
