/* A program that knows nothing of proxies or of the C library's resolver: one
 * HTTP request over a TCP connection to an IPv4 address, built static. Prints
 * "static reached" or "static refused <errno>". */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)atoi(argv[2]));
  if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return 2;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  char answer[100];
  if (connect(fd, (struct sockaddr*)&to, sizeof to) != 0 || write(fd, request, sizeof request - 1) < 0 ||
      read(fd, answer, sizeof answer) <= 0) {
    printf("static refused %d\n", errno);
    return 0;
  }
  printf("static reached\n");
  return 0;
}
