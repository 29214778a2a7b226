#version 330
// Paints every pixel with the value of the first channel doubled.
uniform sampler2D image;
in vec2 texCoord;
out vec4 result;
void main()
{
	result = vec4(2.0 * texture(image, texCoord).r);
}
